// A change of the mail files on their real paths: a refused write, check or follow-up puts the
// three files back byte for byte with their modes, removes one the change created, and answers
// as the refusing step says; a change every step accepts holds.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/map_change.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using namespace mail;

// The closing newline matters: changeAllThree() appends to this text, and the accepted case
// expects exactly this string followed by bob's line.
const std::string mailboxes = "# Managed by tamrel Sitedesk\nann@a.test a.test/ann/\n";
const std::string users = "ann@a.test:{PLAIN}x::::::userdb_quota_rule=*:storage=5M\n";

// Sets the same starting point for both tests: two files with known text and modes, and no alias
// map, so the change has to create that one. A failed ASSERT here leaves only this helper, not the
// calling test.
void writeMailFiles() {
    ASSERT_TRUE(fs::writeFileAtomic(virtualMailboxUsersFile, mailboxes, 0644));
    ASSERT_TRUE(fs::writeFileAtomic(dovecotUsersFile, users, 0640));
    std::filesystem::remove(virtualAliasesFile);
}

// Changes all three files and their modes; a missing alias map is created.
std::optional<MailboxAnswer> changeAllThree() {
    EXPECT_TRUE(appendToFile(virtualMailboxUsersFile, "bob@a.test a.test/bob/\n"));
    EXPECT_TRUE(replaceLineInFile(dovecotUsersFile, "ann@a.test", "ann@a.test:{PLAIN}y::::::"));
    EXPECT_TRUE(appendToFile(virtualAliasesFile, "@a.test ann@a.test\n"));
    ::chmod(dovecotUsersFile, 0600);
    // An empty optional means the write was accepted, which lets this function serve directly as a
    // .write step.
    return std::nullopt;
}

MapStep passing() {
    return {.run = [] { return Result<void>(); }, .failed = "unused", .message = "unused"};
}

// The exact comparisons below expect the error from run, "step said no", and the given message;
// the text in .failed matches neither.
MapStep refusing(std::string_view message) {
    return {.run = [] { return Result<void>(failf("step said no")); },
            .failed = "test step refused",
            .message = message};
}

TEST(MapChange, ARefusalAtAnyStepPutsTheThreeFilesBackAndAnswersForThatStep) {
    struct Case {
        std::string_view name;
        bool writeFails;
        std::vector<MapStep> checks;
        std::vector<MapStep> followUps;
        std::string_view error;
        std::string_view message;
        bool written;
    } cases[] = {
        {"write", true, {passing()}, {}, "disk full", "Eintrag nicht geschrieben", false},
        {"second check",
         false,
         {passing(), refusing("Check sagt nein")},
         {passing()},
         "step said no",
         "Check sagt nein",
         true},
        {"follow-up",
         false,
         {passing()},
         {refusing("Nachlauf sagt nein")},
         "step said no",
         "Nachlauf sagt nein",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeMailFiles();
        // Starts empty rather than false, so a callback that never ran fails the comparison even
        // in the "write" case, where false is expected.
        std::optional<bool> putBackWritten;
        std::lock_guard lock(mailFileLock);

        auto refused = applyMapChange({
            .write = [&]() -> std::optional<MailboxAnswer> {
                // Runs before the refusal on purpose: even the "disk full" case has three altered
                // files to put back.
                changeAllThree();
                if (c.writeFails) return failure(500, "disk full", "Eintrag nicht geschrieben");
                return std::nullopt;
            },
            .checks = c.checks,
            .followUps = c.followUps,
            .afterPutBack = [&](bool written) { putBackWritten = written; },
        });

        // Has to be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 500);
        EXPECT_EQ(refused->error, c.error);
        EXPECT_EQ(refused->message, c.message);
        // False when the write itself refused, true when a later check or follow-up did.
        EXPECT_EQ(putBackWritten, c.written);
        EXPECT_EQ(fileText(virtualMailboxUsersFile), mailboxes);
        EXPECT_EQ(fileText(dovecotUsersFile), users);
        // The change left this file at 0600, so 0640 shows that the mode came back along with the
        // text.
        EXPECT_EQ(modeOf(dovecotUsersFile), 0640u);
        EXPECT_FALSE(std::filesystem::exists(virtualAliasesFile));
    }
}

TEST(MapChange, AChangeEveryStepAcceptsHolds) {
    writeMailFiles();
    bool putBack = false;
    std::lock_guard lock(mailFileLock);

    auto refused = applyMapChange({
        .write = changeAllThree,
        .checks = {passing()},
        .followUps = {passing()},
        .afterPutBack = [&](bool) { putBack = true; },
    });

    EXPECT_FALSE(refused);
    EXPECT_FALSE(putBack);
    EXPECT_EQ(fileText(virtualMailboxUsersFile), mailboxes + "bob@a.test a.test/bob/\n");
    // The map did not exist beforehand, so the appended line is its whole content.
    EXPECT_EQ(fileText(virtualAliasesFile), "@a.test ann@a.test\n");
}

}  // namespace
}  // namespace tamrel::test
