/*
 * Searches restic's output and then its error output line by line for the JSON object that sums up
 * a restore, passing over progress lines and plain text.
 */
#include "backup/restore/restore_summary.hpp"

#include <string>

#include "core/json/bind.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

std::optional<ResticRestoreSummary> findRestoreSummary(std::string_view out, std::string_view err) {
    // The added newline keeps an unterminated last line of `out` from running into the first line
    // of `err`.
    std::string all = std::string(out) + "\n" + std::string(err);
    std::string_view rest = all;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = text::trimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.starts_with('{')) continue;
        // With exceptions turned off, broken JSON comes back as a discarded value and the search
        // goes on.
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        auto type = parsed.find("message_type");
        if (type == parsed.end() || *type != "summary") continue;
        auto summary = bindJsonValue<ResticRestoreSummary>(parsed);
        if (!summary) return std::nullopt;
        return std::move(*summary);
    }
    return std::nullopt;
}

}  // namespace tamrel::backup
