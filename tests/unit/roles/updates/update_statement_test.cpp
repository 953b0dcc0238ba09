/*
 * Checks in two steps whether a signed update statement lets an executable replace the running
 * agent. parseUpdateStatement splits the text into its fields and refuses a malformed one;
 * checkUpdateStatement then compares the digest and the version with the executable and the
 * running version. The running version is 2026.09.14.01 in every case. An equal or newer version
 * passes, an older one only if downgrade-from names exactly that running version.
 */
#include "roles/updates/update_statement.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::roles {
namespace {

// 64 characters is the length of a SHA-256 digest in hex. Letters must be lower case: the row with
// 64 times 'A' is refused as malformed.
const std::string digest(64, 'a');

// What a statement takes and what it refuses: a signature over an old version's statement is no
// way back to that version, unless the signer named the downgrade from the running one.
TEST(UpdateStatement, NamesOneVersionAndItsBytesAndRefusesOlderOnes) {
    struct Case {
        std::string statement;
        // The digest of the executable at hand, kept apart from the one in the statement so that
        // the two can differ.
        std::string sha256;
        std::string answer;  // "" when the executable may replace the running one
    } cases[] = {
        {"tamrel-agent-update version=2026.10.01.01 sha256=" + digest, digest, ""},
        {"tamrel-agent-update version=2026.09.14.01 sha256=" + digest, digest, ""},
        {"tamrel-agent-update sha256=" + digest + " version=2026.09.14.02", digest, ""},
        {"tamrel-agent-update version=2026.10.01.01 sha256=" + digest, std::string(64, 'b'),
         "binary digest does not match the signed statement"},
        {"tamrel-agent-update version=2026.08.01.01 sha256=" + digest, digest,
         "version 2026.08.01.01 is older than the running version 2026.09.14.01"},
        {"tamrel-agent-update version=2026.08.01.01 sha256=" + digest +
             " downgrade-from=2026.09.14.01",
         digest, ""},
        {"tamrel-agent-update version=2026.08.01.01 sha256=" + digest +
             " downgrade-from=2026.09.01.01",
         digest, "version 2026.08.01.01 is older than the running version 2026.09.14.01"},
        {"tamrel-agent-update version=2026.10.01.01", digest,
         "update statement invalid: version and sha256 required"},
        {"tamrel-agent-update version=2026.10.01.01 sha256=" + std::string(64, 'A'), digest,
         "update statement invalid: unknown, repeated or malformed sha256"},
        {"tamrel-agent-update version=1 version=2 sha256=" + digest, digest,
         "update statement invalid: unknown, repeated or malformed version"},
        {"tamrel-agent-update version=2026.10.01.01 sha256=" + digest + " downgrade=yes", digest,
         "update statement invalid: unknown, repeated or malformed downgrade"},
        {"tamrel-agent-update  version=2026.10.01.01 sha256=" + digest, digest,
         "update statement invalid: a word without a value"},
        {digest, digest, "update statement invalid: not an update statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        auto parsed = parseUpdateStatement(c.statement);
        // The check runs only on a parsed statement. Otherwise the parse error is handed on in the
        // same result type, so one expected text covers both steps.
        auto checked = parsed ? checkUpdateStatement(*parsed, c.sha256, "2026.09.14.01")
                              : Result<void>(std::unexpected(parsed.error()));
        EXPECT_EQ(checked ? "" : checked.error().text(), c.answer);
    }
}

}  // namespace
}  // namespace tamrel::roles
