/*
 * Turns each event into one line of JSON on standard output. An event below the shared minimum
 * level is dropped before any formatting; otherwise the time, level, message and attributes are
 * appended in that order to a buffer owned by the calling thread, which is then written out whole.
 */
#include "core/log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "core/error/error.hpp"
#include "core/fs/write_all.hpp"
#include "core/log/log_time.hpp"

namespace tamrel {

namespace {

// Read by each logging thread without a lock. Relaxed order is enough because no other data is
// published through it.
std::atomic<LogLevel> minLevel{LogLevel::info};

constexpr std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::info:
            return "INFO";
        case LogLevel::warn:
            return "WARN";
        case LogLevel::error:
            return "ERROR";
    }
    return "INFO";
}

void appendValue(std::string& out, const LogValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Text is quoted and escaped, while flags and the remaining kinds stand bare, so a
            // reader of the log gets them as JSON values rather than strings.
            if constexpr (std::is_same_v<V, std::string_view>) {
                out.push_back('"');
                appendJsonEscaped(out, v);
                out.push_back('"');
            } else if constexpr (std::is_same_v<V, bool>) {
                out.append(v ? "true" : "false");
            } else {
                fmt::format_to(std::back_inserter(out), "{}", v);
            }
        },
        value.value());
}

}  // namespace

// Holds a view and not a copy, so the error's text must outlive this value.
LogValue::LogValue(const Error& e) : v_(std::string_view(e.text())) {}

void setMinLogLevel(LogLevel level) {
    minLevel.store(level, std::memory_order_relaxed);
}

void appendJsonEscaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the test for
    // control characters below. As it is, UTF-8 sequences go through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xf]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
}

void logEvent(LogLevel level, std::string_view msg, LogAttrs attrs) {
    if (level < minLevel.load(std::memory_order_relaxed)) return;
    // Being per thread, the buffer needs no lock, and reusing it saves an allocation for most
    // lines once it has grown.
    thread_local std::string line;
    line.clear();
    line.append("{\"time\":\"");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    appendLogTime(line, now);
    line.append("\",\"level\":\"");
    line.append(levelName(level));
    line.append("\",\"msg\":\"");
    appendJsonEscaped(line, msg);
    line.push_back('"');
    for (const LogAttr& attr : attrs) {
        line.append(",\"");
        appendJsonEscaped(line, attr.key);
        line.append("\":");
        appendValue(line, attr.value);
    }
    line.append("}\n");
    // One write per line keeps lines whole when several threads log at once; a log line that
    // cannot be written has nowhere to be reported.
    (void)fs::writeAll(STDOUT_FILENO, line, "standard output");
}

}  // namespace tamrel
