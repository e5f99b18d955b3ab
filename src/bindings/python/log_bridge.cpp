#include "bindings/python/log_bridge.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/defect.hpp"
#include "base/held_across_forks.hpp"
#include "base/log.hpp"

namespace korvane::bindings::python {

namespace {

namespace py = pybind11;
using base::log::Level;

// The exception the records of this thread carry (AttachedException), or null.
thread_local const bridge::PyRef* attached_exception = nullptr;

/// exc_info for a Python record: (type, exception, traceback) of the attached exception when it
/// has a traceback, else None. With the lock held.
py::object attached_exc_info() {
    if (attached_exception == nullptr || !*attached_exception) return py::none();
    py::object exception = attached_exception->get();
    if (!PyExceptionInstance_Check(exception.ptr())) return py::none();
    py::object traceback = py::reinterpret_steal<py::object>(PyException_GetTraceback(exception.ptr()));
    if (!traceback) return py::none();
    // Where the exception passed through korvane's own Python helpers on its way from the
    // handler to the record, their frames lead the traceback: they are not the user's.
    const py::object helpers = bridge::helpers().attr("__dict__");
    while (!traceback.is_none() && py::object(traceback.attr("tb_frame").attr("f_globals")).is(helpers))
        traceback = traceback.attr("tb_next");
    if (traceback.is_none()) return py::none();
    return py::make_tuple(py::type::handle_of(exception), exception, traceback);
}

int python_level(Level level) {
    switch (level) {
        case Level::Error: return 40;
        case Level::Warn: return 30;
        case Level::Info: return 20;
        case Level::Debug: return 10;
        case Level::Trace: return 5;
        case Level::Off: break;
    }
    return 0;
}

std::string python_logger_name(std::string_view target) {
    std::string name;
    name.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
            name += '.';
            ++i;
        } else {
            name += target[i];
        }
    }
    return name;
}

// The records kept for standard error should the exit leave them unhandled: those logging.lastResort
// would write (WARNING and above). A lower one left is dropped, as before; most records cost nothing
// here.
constexpr int kLeftForStandardError = 30;

void keep_for_standard_error(bridge::RecordLines& lines, const base::log::Record& record) {
    const int level = python_level(record.level);
    if (level < kLeftForStandardError) return;
    lines.push_back(bridge::RecordLine{level, python_logger_name(record.target), std::string(record.message)});
}

struct TargetFilter {
    std::string_view name;
    Level level;
};

// Targets matching no filter are off.
constexpr std::array<TargetFilter, 4> kFilters{{
    {"korvane", Level::Info},
    {"zv_core", Level::Info},
    {"zv_exchanges", Level::Info},
    {"bybit", Level::Info},
}};
constexpr Level kMaxLevel = Level::Info;

/// The level of the most specific filter: a filter named as a prefix of the target
/// ending before a "::", or as the whole target.
Level filter_level(std::string_view target) {
    Level level = Level::Off;
    auto apply = [&](std::string_view name) {
        for (const auto& filter : kFilters)
            if (filter.name == name) level = filter.level;
    };
    for (std::size_t pos = target.find("::"); pos != std::string_view::npos; pos = target.find("::", pos + 2))
        apply(target.substr(0, pos));
    apply(target);
    return level;
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// A record as it is handed to the Python delivery thread: the texts the record only lends.
struct OwnedRecord {
    Level level;
    std::string target;
    std::string message;
    std::string file;
    std::uint32_t line;
    std::int64_t logged_ns;   // wall time when it was written, in ns since the epoch
    bridge::PyRef exception;  // attached by the writing thread, or empty
};

class PythonLogSink final : public base::log::Sink, public std::enable_shared_from_this<PythonLogSink> {
public:
    explicit PythonLogSink(const py::module_& logging)
        : get_logger_(py::object(logging.attr("getLogger")).release().ptr()) {
        // When logging was imported, from which records count their relativeCreated: seconds
        // (a float) before Python 3.13, nanoseconds (an int) from it on.
        py::object start = logging.attr("_startTime");
        if (PyLong_Check(start.ptr())) {
            start_ns_ = start.cast<std::int64_t>();
        } else {
            start_ns_ = static_cast<std::int64_t>(start.cast<double>() * 1e9);
        }
        epoch_.fetch_add(1, std::memory_order_release);
    }

    bool enabled(Level level, std::string_view target) const override {
        if (level > kMaxLevel || level == Level::Off) return false;
        const std::uint64_t epoch = epoch_.load(std::memory_order_acquire);
        for (const Known& known : known_targets)
            if (known.sink == this && known.epoch == epoch && known.target() == target)
                return level <= known.filter && python_level(level) >= known.threshold;
        const Level filter = filter_level(target);
        int threshold;
        {
            std::shared_lock lock(cache_mutex_);
            const auto it = cache_.find(target);
            // An unseen logger is looked up when the record is written.
            if (it == cache_.end()) return level <= filter;
            threshold = it->second.level;
        }
        // A cached logger's level stays until close(), which starts a new epoch.
        if (target.size() <= Known::kLongest) {
            Known& slot = known_targets[next_known++ % known_targets.size()];
            slot = Known{this, epoch, filter, threshold, static_cast<std::uint8_t>(target.size()), {}};
            target.copy(slot.text, target.size());
        }
        return level <= filter && python_level(level) >= threshold;
    }

    Level max_level() const override { return kMaxLevel; }

    // The record goes through the Python delivery thread's queue of records, behind the records
    // handed over before it: a worker queues it and goes on with its tasks. It keeps the time
    // it was written at.
    void write(const base::log::Record& record) override {
        if (!enabled(record.level, record.target)) return;
        const std::int64_t logged_ns = now_ns();
        auto in_flight = begin_flight();
        if (!in_flight) return;
        OwnedRecord owned = own(record, logged_ns);
        bridge::RecordLines lines;
        keep_for_standard_error(lines, record);
        (void)bridge::log_in_python(
            [in_flight = std::move(in_flight), owned = std::move(owned)] { in_flight->sink->emit_attached(owned); },
            std::move(lines));
    }

    // The same, as one job of the delivery thread's: emitted one after the other, nothing between.
    // The facade hands over only the records this sink takes (see base::log::write_together).
    void write_together(std::span<const base::log::Record> records) override {
        if (records.empty()) return;
        const std::int64_t logged_ns = now_ns();
        std::vector<OwnedRecord> owned;
        owned.reserve(records.size());
        bridge::RecordLines lines;
        for (const base::log::Record& record : records) {
            owned.push_back(own(record, logged_ns));
            keep_for_standard_error(lines, record);
        }
        auto in_flight = begin_flight();
        if (!in_flight) return;
        (void)bridge::log_in_python(
            [in_flight = std::move(in_flight), owned = std::move(owned)] {
                for (const OwnedRecord& record : owned) in_flight->sink->emit_attached(record);
            },
            std::move(lines));
    }

    /// Called at interpreter exit with the lock held, after the delivery threads were stopped (its
    /// exit hook, registered after this, runs before it): stops new records, lets records in
    /// flight finish (they see the bridge closed), keeps for standard error only those of the
    /// records left that their loggers take, then drops the cached loggers.
    void close() {
        {
            std::lock_guard lock(flight_mutex_);
            open_ = false;
            forget_a_parents_flights();
        }
        {
            // Bounded, within the exit's 5 s: a handler blocked outside the interpreter lock must
            // not hold up exit.
            bridge::WithoutTheLock release;
            std::unique_lock lock(flight_mutex_);
            flight_done_.wait_until(lock, bridge::detail::exit_deadline(), [this] { return in_flight_ == 0; });
        }
        bridge::detail::drop_records_left_unless(
            [this](const std::string& logger, int level) { return takes_at_exit(logger, level); });
        // The loggers are let go outside the lock: letting one go may run Python, which may give the
        // interpreter lock to a thread that forks, and a fork waits for the lock.
        std::map<std::string, CachedLogger, std::less<>> dropped;
        {
            std::unique_lock lock(cache_mutex_);
            dropped.swap(cache_);
            epoch_.fetch_add(1, std::memory_order_release);
        }
        for (auto& [target, cached] : dropped) Py_XDECREF(cached.logger);
        Py_CLEAR(get_logger_);
    }

private:
    // Until the records handed over have been emitted or dropped; shared by the copies of the job.
    class InFlight {
    public:
        explicit InFlight(std::shared_ptr<PythonLogSink> sink) : sink(std::move(sink)) {}
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        ~InFlight() {
            const std::shared_ptr<PythonLogSink> kept = std::move(sink);  // outlives the lock below
            std::lock_guard lock(kept->flight_mutex_);
            if (kept->counted_in_ != counted_in) return;  // a parent's, forgotten by this child
            --kept->in_flight_;
            kept->flight_done_.notify_all();
        }
        std::shared_ptr<PythonLogSink> sink;
        const pid_t counted_in = ::getpid();
    };

    // With `flight_mutex_` held. A forked child has none of the delivery thread its parent's
    // records in flight were queued on: they are its parent's to emit, and its exit waits for
    // none of them.
    void forget_a_parents_flights() {
        if (counted_in_ == ::getpid()) return;
        counted_in_ = ::getpid();
        in_flight_ = 0;
    }

    // With the lock: whether logger `name` lets a record at `level` through now, as logging's own
    // check does (its effective level, a disabled logger, logging.disable()). A failed look-up
    // keeps the record: it is written rather than lost.
    bool takes_at_exit(const std::string& name, int level) {
        try {
            py::object logger = py::reinterpret_borrow<py::object>(get_logger_)(name);
            const py::object takes = logger.attr("isEnabledFor")(level);
            const int truth = PyObject_IsTrue(takes.ptr());
            if (truth < 0) throw py::error_already_set();
            return truth != 0;
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("korvane exit");
            return true;
        }
    }

    static std::int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Counts the records about to be handed over as in flight; none while closed or finalizing.
    std::shared_ptr<InFlight> begin_flight() {
        {
            std::lock_guard lock(flight_mutex_);
            if (!open_) return nullptr;
            forget_a_parents_flights();
            ++in_flight_;
        }
        auto in_flight = std::make_shared<InFlight>(shared_from_this());
        if (!Py_IsInitialized() || interpreter_finalizing()) return nullptr;
        return in_flight;
    }

    static OwnedRecord own(const base::log::Record& record, std::int64_t logged_ns) {
        return OwnedRecord{record.level,          std::string(record.target), std::string(record.message),
                           std::string(record.file), record.line, logged_ns,
                           attached_exception != nullptr ? *attached_exception : bridge::PyRef{}};
    }

    // Runs on the delivery thread with the interpreter lock held: emits with the writer's attached
    // exception on this thread for the time of the emit.
    void emit_attached(const OwnedRecord& owned) {
        if (!open_.load()) return;
        struct Attach {
            const bridge::PyRef* outer;
            ~Attach() { attached_exception = outer; }
        } attach{std::exchange(attached_exception, &owned.exception)};
        emit(owned);
    }

    struct CachedLogger {
        PyObject* logger;
        int level;
    };

    // Runs with the interpreter lock held.
    void emit(const OwnedRecord& record) {
        try {
            const CachedLogger logger = logger_for(record.target);
            const int level = python_level(record.level);
            if (level < logger.level) return;
            py::handle handle(logger.logger);
            // Making the record and handling it run Python (logging's, or the program's own record
            // factory and handlers), which may give the lock up: each is made where nothing of
            // korvane's is left to unwind if the finalising interpreter ends the thread there.
            static PyObject* const make_record_name = PyUnicode_InternFromString("makeRecord");
            static PyObject* const handle_name = PyUnicode_InternFromString("handle");
            const py::object arguments[] = {handle.attr("name"),   py::int_(level), py::str(record.file),
                                            py::int_(record.line), py::str(record.message), py::tuple(),
                                            attached_exc_info()};
            auto python_record = py::reinterpret_steal<py::object>(bridge::running_python([&] {
                return PyObject_CallMethodObjArgs(logger.logger, make_record_name, arguments[0].ptr(),
                                                  arguments[1].ptr(), arguments[2].ptr(), arguments[3].ptr(),
                                                  arguments[4].ptr(), arguments[5].ptr(), arguments[6].ptr(), nullptr);
            }));
            if (!python_record) throw py::error_already_set();
            keep_time(python_record, record.logged_ns);
            PyObject* handled = bridge::running_python(
                [&] { return PyObject_CallMethodOneArg(logger.logger, handle_name, python_record.ptr()); });
            if (handled == nullptr) throw py::error_already_set();
            Py_DECREF(handled);
        } catch (py::error_already_set& error) {
            // What ends the program goes on, as out of `logging` (see bridge::log_in_python).
            if (error.matches(PyExc_KeyboardInterrupt) || error.matches(PyExc_SystemExit)) throw;
            error.discard_as_unraisable("korvane log bridge");
        }
    }

    // The record's times are when it was written, not when it reached Python: `created`,
    // `msecs` and `relativeCreated` as logging.LogRecord computes them from the time it takes.
    void keep_time(const py::object& python_record, std::int64_t logged_ns) const {
        static PyObject* const created = PyUnicode_InternFromString("created");
        static PyObject* const msecs = PyUnicode_InternFromString("msecs");
        static PyObject* const relative = PyUnicode_InternFromString("relativeCreated");
        const auto set = [&](PyObject* name, double value) {
            auto number = py::reinterpret_steal<py::object>(PyFloat_FromDouble(value));
            if (!number || PyObject_SetAttr(python_record.ptr(), name, number.ptr()) != 0) throw py::error_already_set();
        };
        set(created, static_cast<double>(logged_ns) / 1e9);
        set(msecs, static_cast<double>((logged_ns % 1'000'000'000) / 1'000'000));
        set(relative, static_cast<double>(logged_ns - start_ns_) / 1e6);
    }

    CachedLogger logger_for(std::string_view target) {
        {
            std::shared_lock lock(cache_mutex_);
            if (auto it = cache_.find(target); it != cache_.end()) return it->second;
        }
        py::object logger = py::reinterpret_borrow<py::object>(get_logger_)(python_logger_name(target));
        const int level = logger.attr("getEffectiveLevel")().cast<int>();
        // The entry is made before the lock is taken, and one not kept is let go after it: nothing is
        // allocated or freed under a lock a fork waits for, as a sanitizer's fork holds its
        // allocator's lock while it waits.
        decltype(cache_) made;
        made.try_emplace(std::string(target), CachedLogger{logger.ptr(), level});
        decltype(cache_)::insert_return_type kept;
        CachedLogger found;
        {
            std::unique_lock lock(cache_mutex_);
            kept = cache_.insert(made.extract(made.begin()));
            found = kept.position->second;
        }
        if (kept.inserted) logger.release();
        return found;
    }

    // What enabled() found for the targets this thread asked about last, so that a record
    // filtered out on every order costs no lock and no search.
    // Plain data, so that the thread's copy needs no initialisation on first use; a longer
    // target is looked up every time.
    struct Known {
        static constexpr std::size_t kLongest = 86;
        const PythonLogSink* sink = nullptr;
        std::uint64_t epoch = 0;
        Level filter = Level::Off;
        int threshold = 0;
        std::uint8_t size = 0;
        char text[kLongest] = {};
        std::string_view target() const { return {text, size}; }
    };
    static thread_local std::array<Known, 8> known_targets;
    static thread_local std::size_t next_known;
    // Moves on with every sink made and closed: what a thread knew of another one, or of this
    // one before close(), no longer matches.
    static inline std::atomic<std::uint64_t> epoch_{0};

    PyObject* get_logger_;  // logging.getLogger, owned until close()
    std::int64_t start_ns_ = 0;  // logging's start time, in ns since the epoch
    // The locks are the process's (one sink is installed in a process) and never destroyed, so that
    // a fork holds them: a forked child finds them free, whatever its parent's threads were doing.
    struct Locks {
        base::ReadWriteLockHeldAcrossForks cache;
        std::mutex flight;
        Locks() { base::hold_across_forks(flight); }
    };
    static Locks& locks() {
        static Locks* const made = new Locks;
        return *made;
    }

    base::ReadWriteLockHeldAcrossForks& cache_mutex_ = locks().cache;
    std::map<std::string, CachedLogger, std::less<>> cache_;  // by target; owned references

    std::atomic<bool> open_{true};
    std::mutex& flight_mutex_ = locks().flight;
    std::condition_variable flight_done_;
    int in_flight_ = 0;
    pid_t counted_in_ = ::getpid();  // the process whose records `in_flight_` counts
};

thread_local std::array<PythonLogSink::Known, 8> PythonLogSink::known_targets;
thread_local std::size_t PythonLogSink::next_known = 0;

}  // namespace

AttachedException::AttachedException(bridge::PyRef exception)
    : exception_(std::move(exception)), outer_(attached_exception) {
    attached_exception = &exception_;
}

AttachedException::~AttachedException() { attached_exception = outer_; }

void install_log_bridge() {
    py::module_ logging = py::module_::import("logging");
    auto sink = std::make_shared<PythonLogSink>(logging);
    if (auto previous = base::log::set_sink(sink)) {
        base::log::set_sink(std::move(previous));
        base::stop("The log bridge could not be installed: another log sink is already installed");
    }
    py::module_::import("atexit").attr("register")(py::cpp_function([sink] { sink->close(); }));
}

}  // namespace korvane::bindings::python

// ---- test seams --------------------------------------------------------------------
// Drive records through the process-wide log facade, as any part of the system does.
// Reached from tests through ctypes; not part of the Python API.

namespace {
base::log::Level level_from_int(int level) { return static_cast<base::log::Level>(level); }

void log_through_facade(int level, const char* target, const char* message) {
    if (base::log::enabled(level_from_int(level), target))
        base::log::write(level_from_int(level), target, "korvane_testing", 1, message);
}

// Joined before the log facade's own statics are destroyed (constructed after them).
struct BackgroundLogger {
    std::thread thread;
    ~BackgroundLogger() {
        if (thread.joinable()) thread.join();
    }
};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void korvane_testing_log(int level, const char* target, const char* message) {
    log_through_facade(level, target, message);
}

__attribute__((visibility("default"))) void korvane_testing_log_from_thread(int level, const char* target,
                                                                            const char* message) {
    std::thread([&] { log_through_facade(level, target, message); }).join();
}

// Two records written together from a plain thread, as one writer of the run's does.
__attribute__((visibility("default"))) void korvane_testing_log_together(const char* target, const char* first,
                                                                         const char* second) {
    std::thread([&] {
        const base::log::Record records[] = {{base::log::Level::Info, target, first, "korvane_testing", 1},
                                             {base::log::Level::Warn, target, second, "korvane_testing", 2}};
        base::log::write_together(records);
    }).join();
}

__attribute__((visibility("default"))) void korvane_testing_log_in_background(int count) {
    static BackgroundLogger background;
    if (background.thread.joinable()) return;
    background.thread = std::thread([count] {
        for (int i = 0; i < count; ++i) {
            log_through_facade(3, "korvane::testing", "background record");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

__attribute__((visibility("default"))) int korvane_testing_install_capture_sink() {
    return base::log::set_sink(std::make_shared<base::log::CaptureSink>()) == nullptr;
}
}
