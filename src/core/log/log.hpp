#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tamrel {

class Error;

enum class LogLevel { debug, info, warn, error };

// One attribute value of a log line: a text, a whole number, a real number or a flag.
class LogValue {
  public:
    LogValue(std::string_view v) : v_(v) {}
    LogValue(const char* v) : v_(std::string_view(v)) {}
    LogValue(const std::string& v) : v_(std::string_view(v)) {}
    LogValue(const Error& e);
    LogValue(bool v) : v_(v) {}
    LogValue(int v) : v_(std::int64_t{v}) {}
    LogValue(long v) : v_(std::int64_t{v}) {}
    LogValue(long long v) : v_(std::int64_t{v}) {}
    LogValue(unsigned v) : v_(std::int64_t{v}) {}
    LogValue(unsigned long v) : v_(static_cast<std::int64_t>(v)) {}
    LogValue(double v) : v_(v) {}

    const std::variant<std::string_view, std::int64_t, double, bool>& value() const { return v_; }

  private:
    std::variant<std::string_view, std::int64_t, double, bool> v_;
};

struct LogAttr {
    std::string_view key;
    LogValue value;
};

using LogAttrs = std::initializer_list<LogAttr>;

// Writes one JSON object per event to standard output: "time", "level", "msg", then the
// attributes in the order given. Events below the minimum level (Info) are dropped.
void logEvent(LogLevel level, std::string_view msg, LogAttrs attrs = {});

inline void logDebug(std::string_view msg, LogAttrs attrs = {}) {
    logEvent(LogLevel::debug, msg, attrs);
}
inline void logInfo(std::string_view msg, LogAttrs attrs = {}) {
    logEvent(LogLevel::info, msg, attrs);
}
inline void logWarn(std::string_view msg, LogAttrs attrs = {}) {
    logEvent(LogLevel::warn, msg, attrs);
}
inline void logError(std::string_view msg, LogAttrs attrs = {}) {
    logEvent(LogLevel::error, msg, attrs);
}

void setMinLogLevel(LogLevel level);

// Appends `s` to `out` as the inside of a JSON string (quotes not included).
void appendJsonEscaped(std::string& out, std::string_view s);

}  // namespace tamrel
