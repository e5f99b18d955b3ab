#include "base/log.hpp"

#include <pthread.h>

#include <thread>

#include "base/held_across_forks.hpp"

namespace base::log {

namespace detail {
std::atomic<std::uint8_t> max_level{0};
}

namespace {
// Installs are rare and serialised; write() copies the sink under the lock. enabled() runs on
// every hot path with a record that may be filtered out, so it takes no lock: it counts itself
// in one of two counters while it uses the sink it read, and an install waits until both
// counters have drained since it replaced the sink (switching the counter new checks use
// first, so that a steady stream of checks cannot hold it up).
std::mutex sink_mutex;
// Never destroyed: a thread still at work as the process exits (an answer coming in after the
// program's last line) may check or write a record while static objects are being torn down.
std::shared_ptr<Sink>& current_sink() {
    static auto* sink = new std::shared_ptr<Sink>;
    return *sink;
}
std::atomic<Sink*> checked_sink{nullptr};
std::atomic<unsigned> check_phase{0};
std::atomic<std::uint64_t> checks_in_progress[2] = {0, 0};

// A forked child has only the thread that forked: the checks its parent's other threads were
// making at the fork never end there, and an install in the child must not wait for them. The
// lock is held across the fork, so no install is half done in the child.
void forget_checks_in_child() {
    checks_in_progress[0].store(0);
    checks_in_progress[1].store(0);
}
const bool forks_watched = [] {
    hold_across_forks(sink_mutex);
    return ::pthread_atfork(nullptr, nullptr, &forget_checks_in_child) == 0;
}();

std::shared_ptr<Sink> load_sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink();
}

// With `sink_mutex` held, after `checked_sink` changed: no check still uses the sink it held.
void wait_for_checks() {
    for (int round = 0; round < 2; ++round) {
        const unsigned drained = check_phase.fetch_add(1) & 1;
        while (checks_in_progress[drained].load() != 0) std::this_thread::yield();
    }
}

void store_max_level() {
    detail::max_level.store(current_sink() ? static_cast<std::uint8_t>(current_sink()->max_level()) : 0,
                            std::memory_order_relaxed);
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sink_mutex);
    std::swap(current_sink(), sink);
    checked_sink.store(current_sink().get());
    store_max_level();
    wait_for_checks();
    return sink;
}

void refresh_max_level() {
    std::lock_guard lock(sink_mutex);
    store_max_level();
}

bool detail::sink_enabled(Level level, std::string_view target) {
    auto& checks = checks_in_progress[check_phase.load() & 1];
    checks.fetch_add(1);
    struct Done {
        std::atomic<std::uint64_t>& checks;
        ~Done() { checks.fetch_sub(1, std::memory_order_release); }
    } done{checks};
    const Sink* sink = checked_sink.load();
    return sink && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message) {
    if (auto sink = load_sink()) sink->write(Record{level, target, message, file, line});
}

// The one level filter of records written together: the sink is handed only those it takes.
void write_together(std::span<const Record> records) {
    std::vector<Record> taken;
    for (const Record& record : records)
        if (enabled(record.level, record.target)) taken.push_back(record);
    if (taken.empty()) return;
    if (auto sink = load_sink()) sink->write_together(taken);
}

void CaptureSink::write(const Record& r) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{r.level, std::string(r.target), std::string(r.message), std::string(r.file), r.line});
}

std::vector<CaptureSink::Entry> CaptureSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool CaptureSink::contains(std::string_view needle, Level level) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if ((level == Level::Off || e.level == level) && e.message.find(needle) != std::string::npos) return true;
    return false;
}

std::vector<std::string> CaptureSink::messages(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (target.empty() || e.target == target) out.push_back(e.message);
    return out;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

ScopedCapture::ScopedCapture(Level level)
    : sink_(std::make_shared<CaptureSink>(level)), previous_(set_sink(sink_)) {}

ScopedCapture::~ScopedCapture() { set_sink(previous_); }

}  // namespace base::log
