// The one translation unit that compiles Asio, Beast and their SSL support; every other
// file only includes their headers (separate compilation keeps builds fast).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
