/*
 * Parses the signed one-line statement of an update and decides whether it permits the
 * replacement. Parsing is strict: whatever is not a known key with a well-formed value, given
 * once, refuses the whole statement. Neither function looks at the signature, so the caller
 * verifies it first.
 */
#include "roles/updates/update_statement.hpp"

#include <re2/re2.h>

#include "core/text/split.hpp"
#include "roles/updates/package_versions.hpp"

namespace tamrel::roles {

namespace {

constexpr std::string_view statementKind = "tamrel-agent-update";

// A digit followed by up to 63 more characters; FullMatch leaves no room for anything before or
// after.
bool isVersion(std::string_view value) {
    static const RE2 pattern("[0-9][0-9A-Za-z.+~-]{0,63}");
    return RE2::FullMatch(value, pattern);
}

bool isSha256Hex(std::string_view value) {
    static const RE2 pattern("[0-9a-f]{64}");
    return RE2::FullMatch(value, pattern);
}

}  // namespace

Result<UpdateStatement> parseUpdateStatement(std::string_view text) {
    auto invalid = [](std::string_view why) { return failf("update statement invalid: {}", why); };
    const std::vector<std::string_view> words = text::splitOn(text, ' ');
    if (words.empty() || words.front() != statementKind) return invalid("not an update statement");
    UpdateStatement statement;
    bool hasVersion = false;
    bool hasDigest = false;
    for (size_t i = 1; i < words.size(); ++i) {
        // The first '=' ends the key; a further one falls into the value, where none of the
        // patterns allows it.
        const size_t eq = words[i].find('=');
        if (eq == std::string_view::npos) return invalid("a word without a value");
        const std::string_view key = words[i].substr(0, eq);
        const std::string_view value = words[i].substr(eq + 1);
        // The flags send a repeated key to the last branch, so a second value can never override
        // the first. The keys may come in any order.
        if (key == "version" && !hasVersion && isVersion(value)) {
            statement.version = value;
            hasVersion = true;
        } else if (key == "sha256" && !hasDigest && isSha256Hex(value)) {
            statement.sha256 = value;
            hasDigest = true;
        } else if (key == "downgrade-from" && !statement.downgradeFrom && isVersion(value)) {
            statement.downgradeFrom = std::string(value);
        } else {
            return invalid("unknown, repeated or malformed " + std::string(key));
        }
    }
    if (!hasVersion || !hasDigest) return invalid("version and sha256 required");
    return statement;
}

Result<void> checkUpdateStatement(const UpdateStatement& statement, std::string_view sha256,
                                  std::string_view running) {
    if (statement.sha256 != sha256)
        return fail("binary digest does not match the signed statement");
    // An equal or newer version passes without looking further. Where 1.9 ranks below a running
    // 2.0, it passes only with "downgrade-from=2.0"; an unset downgradeFrom compares unequal to
    // any version. That comparison is of the exact text.
    if (compareVersions(statement.version, running) < 0 && statement.downgradeFrom != running) {
        return failf("version {} is older than the running version {}", statement.version, running);
    }
    return {};
}

}  // namespace tamrel::roles
