/*
 * Turns the text of "postqueue -j" into JSON entries line by line, and decides which strings count
 * as queue ids.
 */
#include "mailsvc/queue/mail_queue.hpp"

#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc {

std::vector<std::string_view> queueLines(std::string_view output) {
    // The views point into the text behind `output`, which must outlive them.
    std::vector<std::string_view> lines;
    for (std::string_view line : text::splitOn(output, '\n')) {
        // Measured before trimming: a line of 65535 bytes is still read, one of 65536 ends the
        // loop and drops the lines after it.
        if (line.size() >= queueLineLimit) break;
        line = text::trimSpace(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

Json parseQueueEntries(std::string_view output) {
    Json entries = Json::array();
    for (std::string_view line : queueLines(output)) {
        // With exceptions off, bad JSON comes back as a discarded value.
        Json entry = Json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object()) {
            logWarn("failed to parse mail queue entry",
                    {{"error", "not a JSON object"}, {"line", line}});
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isQueueID(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (text::hexDigitValue(c) < 0) return false;
    }
    return true;
}

}  // namespace tamrel::mailsvc
