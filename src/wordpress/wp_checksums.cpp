#include "core/http/context.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// What a failed check found: wp-cli names each file that differs, is missing or should not be
// there on its error output ("Warning: File doesn't verify against checksum: …"), and closes with
// an "Error: " line that says why the check failed (also when it could not get the checksums).
// Each line without its level word; null when there are none.
Json checksumIssues(const WPCLIOutcome& check) {
    if (check.result) return nullptr;
    Json issues = Json::array();
    std::string_view rest = check.err;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = text::trimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (std::string_view level : {"Warning: ", "Error: "}) {
            if (line.starts_with(level)) {
                line = text::trimSpace(line.substr(level.size()));
                break;
            }
        }
        if (!line.empty()) issues.push_back(std::string(line));
    }
    if (issues.empty()) return nullptr;
    return issues;
}

}  // namespace

void WordPressHandler::VerifyChecksums(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    WPCLIOutcome check = wpCLIOutputs(*site, {"core", "verify-checksums"});
    bool passed = check.result.has_value();
    ctx.envelope(200,
                 Json{{"passed", passed},
                      {"issues", checksumIssues(check)},
                      {"output", passed ? *check.result : std::string()}},
                 nullptr, "Integrity check completed");
}

}  // namespace tamrel::wordpress
