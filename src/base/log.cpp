#include "base/log.hpp"

namespace base::log {

namespace detail {
std::atomic<std::uint8_t> max_level{0};
}

namespace {
std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;

std::shared_ptr<Sink> load_sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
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
    std::swap(current_sink, sink);
    detail::max_level.store(current_sink ? static_cast<std::uint8_t>(current_sink->max_level()) : 0,
                            std::memory_order_relaxed);
    return sink;
}

void refresh_max_level() {
    std::lock_guard lock(sink_mutex);
    detail::max_level.store(current_sink ? static_cast<std::uint8_t>(current_sink->max_level()) : 0,
                            std::memory_order_relaxed);
}

bool detail::sink_enabled(Level level, std::string_view target) {
    auto sink = load_sink();
    return sink && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message) {
    if (auto sink = load_sink()) sink->write(Record{level, target, message, file, line});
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
