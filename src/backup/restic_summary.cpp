/*
 * Picks the summary out of restic's line-by-line JSON output and binds it to a ResticSummary; the
 * first line that calls itself a summary decides the result, even if binding it fails.
 */
#include "backup/restic_summary.hpp"

#include "core/json/bind.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

Result<ResticSummary> findResticSummary(std::string_view output) {
    for (std::string_view raw : text::splitOn(output, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (line.empty()) continue;
        // With exceptions turned off, text that is not JSON parses to a discarded value and is
        // skipped.
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        auto type = parsed.find("message_type");
        if (type == parsed.end() || !type->is_string() || *type != "summary") continue;
        auto summary = bindJsonValue<ResticSummary>(parsed);
        if (!summary) return wrap("parse restic summary", summary.error());
        return summary;
    }
    return fail("restic backup: no summary line in output");
}

}  // namespace tamrel::backup
