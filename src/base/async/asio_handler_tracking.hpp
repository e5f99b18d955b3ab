#pragma once
// Asio's handler-tracking hooks, as this project sets them (BOOST_ASIO_CUSTOM_HANDLER_TRACKING
// names this header for every unit that includes Asio): the only hook that does anything marks
// where a handler's invocation begins and ends, for the thread's HandlerStamp (handler_stamp.hpp).
// The handlers themselves carry nothing extra. Asio includes this header itself; include it nowhere else.
#include "base/async/handler_stamp.hpp"

#define BOOST_ASIO_INHERIT_TRACKED_HANDLER
#define BOOST_ASIO_ALSO_INHERIT_TRACKED_HANDLER
#define BOOST_ASIO_HANDLER_TRACKING_INIT (void)0
#define BOOST_ASIO_HANDLER_LOCATION(args) (void)0
#define BOOST_ASIO_HANDLER_CREATION(args) (void)0
#define BOOST_ASIO_HANDLER_COMPLETION(args) ::base::async::HandlerRun korvane_handler_run args
#define BOOST_ASIO_HANDLER_INVOCATION_BEGIN(args) korvane_handler_run.begin args
#define BOOST_ASIO_HANDLER_INVOCATION_END korvane_handler_run.end()
#define BOOST_ASIO_HANDLER_OPERATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_REGISTRATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_DEREGISTRATION(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_READ_EVENT 0
#define BOOST_ASIO_HANDLER_REACTOR_WRITE_EVENT 0
#define BOOST_ASIO_HANDLER_REACTOR_ERROR_EVENT 0
#define BOOST_ASIO_HANDLER_REACTOR_EVENTS(args) (void)0
#define BOOST_ASIO_HANDLER_REACTOR_OPERATION(args) (void)0
