#pragma once
// Levelled log records with a target (the emitting module's path, e.g.
// "korvane::trader::local_trader"). One process-wide sink receives them: the Python
// bridge in the extension, a capture sink in tests, nothing by default.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace base::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::string_view file;
    std::uint32_t line;
};

class Sink {
public:
    virtual ~Sink() = default;
    /// Cheap filter called before a record is formatted; must not block on other threads' work.
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
    /// Records that belong together, in order: a sink that delivers records elsewhere later
    /// hands these over as one, so that no reader sees the first without the others behind it.
    /// By default, each in turn.
    virtual void write_together(std::span<const Record> records) {
        for (const Record& record : records) write(record);
    }
    /// The most verbose level this sink may accept for any target (a fast pre-filter).
    virtual Level max_level() const = 0;
};

/// Installs the process-wide sink (nullptr: records are dropped). Returns the previous one.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
/// Call after a sink's levels change so the fast pre-filter follows.
void refresh_max_level();

namespace detail {
extern std::atomic<std::uint8_t> max_level;
bool sink_enabled(Level level, std::string_view target);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
    if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
    return detail::sink_enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message);
/// Writes those of `records` the sink takes, together (see Sink::write_together).
void write_together(std::span<const Record> records);

/// A sink that keeps every record; for tests.
class CaptureSink : public Sink {
public:
    struct Entry {
        Level level;
        std::string target;
        std::string message;
        std::string file;
        std::uint32_t line;
    };
    explicit CaptureSink(Level level = Level::Trace) : level_(level) {}
    bool enabled(Level level, std::string_view) const override { return level <= level_; }
    void write(const Record& record) override;
    Level max_level() const override { return level_; }

    std::vector<Entry> entries() const;
    /// True when some record at `level` (any level when Off) has a message containing `needle`.
    bool contains(std::string_view needle, Level level = Level::Off) const;
    /// Messages in arrival order, optionally restricted to one target.
    std::vector<std::string> messages(std::string_view target = {}) const;
    void clear();

private:
    Level level_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

/// Installs a CaptureSink for the lifetime of this object, then restores the previous sink.
class ScopedCapture {
public:
    explicit ScopedCapture(Level level = Level::Trace);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CaptureSink& sink() { return *sink_; }
    CaptureSink* operator->() { return sink_.get(); }

private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<Sink> previous_;
};

}  // namespace base::log

#define KV_LOG(level, target, ...)                                                              \
    do {                                                                                        \
        if (::base::log::enabled((level), (target)))                                            \
            ::base::log::write((level), (target), __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define KV_ERROR(target, ...) KV_LOG(::base::log::Level::Error, target, __VA_ARGS__)
#define KV_WARN(target, ...) KV_LOG(::base::log::Level::Warn, target, __VA_ARGS__)
#define KV_INFO(target, ...) KV_LOG(::base::log::Level::Info, target, __VA_ARGS__)
#define KV_DEBUG(target, ...) KV_LOG(::base::log::Level::Debug, target, __VA_ARGS__)
#define KV_TRACE(target, ...) KV_LOG(::base::log::Level::Trace, target, __VA_ARGS__)
