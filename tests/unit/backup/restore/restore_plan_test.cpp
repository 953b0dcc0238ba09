/*
 * Checks how a restore request is turned into restic runs, and how the result is read back. Names
 * and mail entries are screened, then mail entries and file paths become include patterns. The
 * plan combines those patterns with the restore type, the user and the customer number into a list
 * of runs. Each run goes to the root, to a stage or to a dump directory, and the plan also says
 * where the stage is anchored and where the dumps end up. The summary is then picked from restic's
 * two output streams.
 */
#include "backup/restore/restore_plan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore/restore_summary.hpp"

namespace tamrel::backup {
namespace {

using Strings = std::vector<std::string>;

TEST(RestoreNames, UsersAndMailEntries) {
    // "server" passes as an ordinary name here, yet in the plan below it selects all homes instead
    // of one directory.
    EXPECT_TRUE(isRestoreUser("alice"));
    EXPECT_TRUE(isRestoreUser("server"));
    // The name becomes part of an include path, where "*" would match every home and a slash or
    // ".." would lead out of its directory.
    for (const char* bad : {"", "*", "a/b", "../x", "Alice", "-x", "al ice"}) {
        EXPECT_FALSE(isRestoreUser(bad)) << bad;
    }
    EXPECT_EQ(badMailEntry({"example.test", "info@example.test"}), std::nullopt);
    for (const char* bad :
         {"*", "exa*mple.test", "../etc", "a/b@example.test", "*@example.test", "..@example.test",
          "x@../etc", "x@", "[a]@example.test", "example.test/", "a..b", "@example.test"}) {
        // The entry is named in the message even though a valid one stands before it, so the check
        // does not stop at the first entry.
        EXPECT_EQ(badMailEntry({"ok.test", bad}), std::string("invalid mail domain: ") + bad)
            << bad;
    }
}

TEST(RestorePatterns, MailEntries) {
    EXPECT_EQ(mailRestorePatterns({}, true), Strings{"/var/vmail/sieve/"});
    EXPECT_EQ(mailRestorePatterns({"example.test", "info@shop.test", "@odd.test"}, true),
              (Strings{"/var/vmail/example.test/", "/var/vmail/shop.test/info/",
                       "/var/vmail/@odd.test/", "/var/vmail/sieve/"}));
    // A customer's restore leaves the server-wide sieve scripts alone.
    EXPECT_EQ(mailRestorePatterns({}, false), Strings{});
    EXPECT_EQ(mailRestorePatterns({"info@shop.test"}, false),
              Strings{"/var/vmail/shop.test/info/"});
}

// The single path comes first, then the list, with empty strings and repeats dropped. Allowed
// roots match whole path elements, so "alicex" is not inside "alice". The sieve directory is
// refused although it lies below /var/vmail, also when written with a double slash. Accepted paths
// are handed on as written, "//" and "/./" included. Any ".." is refused, even inside a name such
// as "a..b".
TEST(RestorePatterns, FilePathsChecked) {
    struct Case {
        std::string filePath;
        Strings filePaths;
        std::string error;  // empty: accepted
        Strings want;
    } cases[] = {
        {"/var/vmail", {}, "", {"/var/vmail"}},
        {"/var/www/customers/alice/public_html/a.txt",
         {"", "/var/www/customers/alice/public_html/a.txt", "/var/vmail/x.test/"},
         "",
         {"/var/www/customers/alice/public_html/a.txt", "/var/vmail/x.test/"}},
        {"/var/www/customers/alice", {}, "", {"/var/www/customers/alice"}},
        {"/var/www/customers//alice/./x", {}, "", {"/var/www/customers//alice/./x"}},
        {"/var/vmailx/a", {}, "path outside allowed roots: /var/vmailx/a", {}},
        {"/var/www/customers/bob/x",
         {},
         "path outside allowed roots: /var/www/customers/bob/x",
         {}},
        {"/var/www/customers/alicex/x",
         {},
         "path outside allowed roots: /var/www/customers/alicex/x",
         {}},
        {"",
         {"/var/vmail/a", "/var/www/customers/alice/a..b"},
         "path contains '..': /var/www/customers/alice/a..b",
         {}},
        {"/etc/passwd", {}, "path outside allowed roots: /etc/passwd", {}},
        {"/var/vmail/sieve/spam.sieve",
         {},
         "path outside allowed roots: /var/vmail/sieve/spam.sieve",
         {}},
        {"", {"/var/vmail//sieve"}, "path outside allowed roots: /var/vmail//sieve", {}},
    };
    for (const Case& c : cases) {
        auto got = fileRestorePatterns("alice", c.filePath, c.filePaths);
        // One bad path refuses the whole request: "/var/vmail/a" is fine in its case, but no
        // patterns are returned.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.filePath << ": " << got.error().text();
            EXPECT_EQ(*got, c.want) << c.filePath;
        } else {
            ASSERT_FALSE(got) << c.filePath;
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
}

TEST(RestorePlan, HomesGoThroughTheStageAndDumpsIntoAPrivateDirectory) {
    using enum RestoreInto;
    // In the "full" case the root run excludes the homes and dumps that the stage run then
    // includes, so neither is restored twice. The sieve directory is excluded from the first run
    // and not included in the second, so it stays untouched. The "file" case splits its paths:
    // those below the customers' directory go through the stage, mail paths straight to the root.
    struct Case {
        std::string type, user;
        std::vector<RestoreRun> runs;
        std::string anchor;
        std::optional<RestoreInto> dumps;
    } cases[] = {
        {"web", "alice", {{stage, {"/srv/homes/alice/"}, {}}}, "/srv/homes", {}},
        {"web", "server", {{stage, {"/srv/homes/"}, {}}}, "/srv/homes", {}},
        {"full",
         "alice",
         {{root, {}, {"/srv/homes", "/tmp/tamrel-backup-*", "/var/vmail/sieve"}},
          {stage, {"/srv/homes/", "/tmp/tamrel-backup-*/"}, {}}},
         "/srv/homes",
         stage},
        {"db", "alice", {{dumps, {"/tmp/tamrel-backup-42-*/"}, {}}}, "", dumps},
        {"mail", "alice", {}, "", {}},
        {"ssl", "alice", {{root, {"/etc/letsencrypt/"}, {}}}, "", {}},
        {"config", "alice", {{root, {"/etc/nginx/", "/etc/php/"}, {}}}, "", {}},
        {"file",
         "alice",
         {{stage, {"/var/www/customers/alice/a"}, {}}, {root, {"/var/vmail/x/"}, {}}},
         "/var/www/customers",
         {}},
    };
    for (const Case& c : cases) {
        // The same file paths are passed for every type, but only "file" uses them. The mail list
        // is empty, so "mail" plans no run. Customer 42 shows up in the dump pattern of "db", and
        // the trailing slash of the home root is gone from the anchor.
        RestorePlan plan = planRestore(c.type, c.user, "/srv/homes/", 42,
                                       {"/var/www/customers/alice/a", "/var/vmail/x/"},
                                       mailRestorePatterns({}, false));
        // Stops before the loop if the counts differ, since the loop indexes both lists by the
        // expected length.
        ASSERT_EQ(plan.runs.size(), c.runs.size()) << c.type;
        for (size_t i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(plan.runs[i].into, c.runs[i].into) << c.type << " #" << i;
            EXPECT_EQ(plan.runs[i].includes, c.runs[i].includes) << c.type << " #" << i;
            EXPECT_EQ(plan.runs[i].excludes, c.runs[i].excludes) << c.type << " #" << i;
        }
        // The anchor is empty exactly in the cases that have no stage run.
        EXPECT_EQ(plan.stageAnchor, c.anchor) << c.type;
        EXPECT_EQ(plan.dumpsIn, c.dumps) << c.type;
    }
    // Mail paths alone need no stage.
    EXPECT_EQ(planRestore("file", "alice", "/srv/homes", 0, {"/var/vmail"}, {}).stageAnchor, "");
}

TEST(RestoreSummary, FirstSummaryLineOnly) {
    // Plain text without a summary gives an empty result, not an error.
    EXPECT_FALSE(findRestoreSummary("restoring <Snapshot …>\n", ""));
    auto found =
        findRestoreSummary(R"({"message_type":"status"})"
                           "\n"
                           R"( {"message_type":"summary","total_files":3,"files_restored":2})",
                           "");
    // The status line is passed over, and the blank in front of the summary does not keep it from
    // being recognised.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->TotalFiles, 3);
    EXPECT_EQ(found->FilesRestored, 2);
    // From the error output too; a first summary that does not read gives none.
    EXPECT_TRUE(findRestoreSummary("", R"({"message_type":"summary"})"));
    EXPECT_FALSE(findRestoreSummary(R"({"message_type":"summary","total_files":"x"})"
                                    "\n"
                                    R"({"message_type":"summary","total_files":1})",
                                    ""));
}

}  // namespace
}  // namespace tamrel::backup
