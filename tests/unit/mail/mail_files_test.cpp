/*
 * Covers the text files behind the mail services, from the address that serves as key, through the
 * line operations on maps and user files, to the Dovecot user line with its password hash. The
 * line operations share one idea of which line belongs to a key, and writers are expected to hold
 * mailFileLock around their changes. File tests work in a temporary directory, and the hash test
 * records the doveadm call instead of running it.
 */
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mail/dovecot_users.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mail {
namespace {

using test::fileText;
using test::modeOf;
using test::TempDir;

TEST(MailAddress, OneCheckForEveryAddress) {
    const std::string longLocal(64, 'a');
    const std::string longDomain = std::string(249, 'd') + ".com";  // 253
    // Length limits are tested on both sides: a local part of 64 passes and 65 fails, a domain of
    // 253 passes and 254 fails. Space and colon would end the key in a map or user line, and a
    // slash, `.` or `..` would change the path when the parts become directory names. `...` is an
    // ordinary name and passes.
    struct Case {
        std::string address;
        bool valid;
    } cases[] = {
        {"ann@example.test", true},
        {"first.last+tag_1%x-y@sub.example.test", true},
        {longLocal + "@x.test", true},
        {longLocal + "a@x.test", false},
        {"a@" + longDomain, true},
        {"a@d" + longDomain, false},
        {"a@b@example.test", false},
        {"ann @example.test", false},
        {"ann:x@example.test", false},
        {"ann/x@example.test", false},
        {"ann@example.test\n", false},
        {"ann@exa\nmple.test", false},
        {"@example.test", false},
        {"ann@", false},
        {"ann", false},
        {".@example.test", false},
        {"..@example.test", false},
        {"ann@.", false},
        {"ann@..", false},
        {"...@example.test", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidEmail(c.address), c.valid) << c.address;
}

TEST(MailAddress, SplitsAtTheLastAt) {
    struct Case {
        std::string_view address;
        std::optional<std::pair<std::string_view, std::string_view>> parts;  // domain, local
    } cases[] = {
        {"Ann@Example.test", std::pair{"Example.test", "Ann"}},
        {"a@b@c.test", std::pair{"c.test", "a@b"}},
        {"ann", std::nullopt},
        {"@example.test", std::nullopt},
        {"ann@", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parts = splitEmail(c.address);
        ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.address;
        if (parts) {
            EXPECT_EQ(parts->domain, c.parts->first) << c.address;
            EXPECT_EQ(parts->localPart, c.parts->second) << c.address;
        }
    }
}

TEST(MailLineFile, ALineBelongsToItsKeyOnly) {
    const std::string_view key = "ann@example.test";
    // A key ends at a space, a colon or the end of the line. A tab does not end it, the comparison
    // is case-sensitive, and nothing may stand before the key, so comments and indented lines
    // never match.
    struct Case {
        std::string_view line;
        bool belongs;
    } cases[] = {
        {"ann@example.test example.test/ann/", true},
        {"ann@example.test:{SHA512-CRYPT}$6$x::::::", true},
        {"ann@example.test", true},
        {"ann@example.testx b", false},
        {"ann@example.test\tb", false},
        {"ANN@example.test b", false},
        {" ann@example.test b", false},
        {"# ann@example.test b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lineBelongsToKey(c.line, key), c.belongs) << c.line;
}

TEST(MailLineFile, RemoveDropsEveryLineOfTheKeyAndEndsEveryLine) {
    TempDir dir;
    const std::string file = dir.write(
        "map", "a@x.test 1\r\nb@x.test 2\r\na@x.test:h\na@x.testy 3\na@x.test\nc@x.test 4");
    ::chmod(file.c_str(), 0604);
    ASSERT_TRUE(removeLineFromFile(file, "a@x.test"));
    EXPECT_EQ(fileText(file), "b@x.test 2\na@x.testy 3\nc@x.test 4\n");
    EXPECT_EQ(modeOf(file), 0604u) << "a rewrite keeps the file's mode";

    // With no file there is nothing to remove, so this succeeds and must not leave an empty file
    // behind.
    ASSERT_TRUE(removeLineFromFile(dir / "missing", "a@x.test"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The rollback of a creation keeps a user line the address had before (the storage role's) and
// drops the one the creation appended.
TEST(MailLineFile, KeepFirstLinesDropsOnlyTheAppendedOnes) {
    TempDir dir;
    const std::string file =
        dir.write("users", "a@x.test:old::::::\nb@x.test:h\na@x.testy:h\na@x.test:new::::::\n");
    // The last argument is how many of the key's lines to keep, counted from the top: with 1 the
    // `old` line stays and the `new` one goes. With 0, for an address that had no line before,
    // both would go.
    ASSERT_TRUE(keepFirstLinesOfKey(file, "a@x.test", 1));
    EXPECT_EQ(fileText(file), "a@x.test:old::::::\nb@x.test:h\na@x.testy:h\n");
    ASSERT_TRUE(keepFirstLinesOfKey(file, "a@x.test", 0));
    EXPECT_EQ(fileText(file), "b@x.test:h\na@x.testy:h\n");
    ASSERT_TRUE(keepFirstLinesOfKey(dir / "missing", "a@x.test", 0));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(MailLineFile, ReplaceTakesTheLinesOfTheKeyOnly) {
    TempDir dir;
    const std::string file = dir.write("users", "a@x.test:old::\r\na@x.test\nb@x.test:h\r\n");
    ASSERT_TRUE(replaceLineInFile(file, "a@x.test", "a@x.test:new::"));
    EXPECT_EQ(fileText(file), "a@x.test:new::\na@x.test\nb@x.test:h\n");

    // An unknown key is no error and adds nothing, so success does not prove that a line was
    // replaced.
    ASSERT_TRUE(replaceLineInFile(file, "z@x.test", "z@x.test:h"));
    EXPECT_EQ(fileText(file), "a@x.test:new::\na@x.test\nb@x.test:h\n") << "nothing added";

    // Unlike removeLineFromFile, a replacement needs the file to exist.
    auto missing = replaceLineInFile(dir / "missing", "a@x.test", "a@x.test:h");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("read " + dir / "missing" + ": "));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(MailLineFile, AnOverLongLineFailsTheRewriteAndLeavesTheFile) {
    TempDir dir;
    const std::string longest(maxMailFileLine, 'v');
    // The first two characters make room for `k `, so this line is exactly maxMailFileLine bytes,
    // newline not counted; the one in `tooLong` is two bytes over.
    const std::string fits = "a@x.test 1\nk " + longest.substr(2) + "\nb@x.test 2\n";
    const std::string file = dir.write("fits", fits);
    ASSERT_TRUE(removeLineFromFile(file, "a@x.test"));
    EXPECT_EQ(fileText(file), fits.substr(fits.find('\n') + 1));

    const std::string tooLong = "a@x.test 1\nk " + longest + "\nb@x.test 2\n";
    const std::string other = dir.write("long", tooLong);
    auto removed = removeLineFromFile(other, "a@x.test");
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().text().find("longer than 65535 bytes"), std::string::npos);
    // The over-long line belongs to neither key, yet both operations fail, since a rewrite has to
    // carry over the other lines too.
    EXPECT_FALSE(replaceLineInFile(other, "b@x.test", "b@x.test 3"));
    EXPECT_EQ(fileText(other), tooLong);
}

TEST(MailLineFile, AppendCreatesWith0640AndNeverRunsIntoALastLine) {
    TempDir dir;
    ASSERT_TRUE(appendToFile(dir / "new", "a@x.test 1\n"));
    EXPECT_EQ(fileText(dir / "new"), "a@x.test 1\n");
    EXPECT_EQ(modeOf(dir / "new"), 0640u);

    const std::string edited = dir.write("edited", "a@x.test 1");
    ASSERT_TRUE(appendToFile(edited, "b@x.test 2\n"));
    EXPECT_EQ(fileText(edited), "a@x.test 1\nb@x.test 2\n");
    EXPECT_TRUE(existsInFile(edited, "b@x.test"));
    EXPECT_FALSE(existsInFile(edited, "b@x.tes"));
    EXPECT_FALSE(existsInFile(dir / "missing", "b@x.test"));
}

// Writers that append and rewrite the same file under the lock lose none of each other's lines.
TEST(MailLineFile, ConcurrentWritersUnderTheLockLoseNoLine) {
    TempDir dir;
    const std::string file = dir.write("map", "");
    constexpr int perWriter = 60;
    auto writer = [&](char name) {
        for (int i = 0; i < perWriter; ++i) {
            std::string key = fmt::format("{}{}@x.test", name, i);
            // The lock is taken anew in each round so that the two writers interleave. It covers
            // append and replace together: a replace writes back the whole file, and a line
            // appended by the other writer in between would be lost.
            std::lock_guard lock(mailFileLock);
            // A failed ASSERT returns from this lambda alone, ending one writer but not the test;
            // its missing lines then show up below.
            ASSERT_TRUE(appendToFile(file, key + " old\n"));
            ASSERT_TRUE(replaceLineInFile(file, key, key + " new"));
        }
    };
    std::jthread first(writer, 'a');
    std::jthread second(writer, 'b');
    // Both writers must be done before the file is read; the destructors of jthread would join too
    // late for that.
    first.join();
    second.join();
    const std::string text = fileText(file);
    // The views point into `text`, which therefore has to outlive the set.
    std::set<std::string_view> lines;
    for (std::string_view line : mailFileLines(text)) lines.insert(line);
    for (char name : {'a', 'b'}) {
        for (int i = 0; i < perWriter; ++i) {
            EXPECT_TRUE(lines.contains(fmt::format("{}{}@x.test new", name, i))) << name << i;
        }
    }
    // The set hides duplicates, so the count is checked apart: 2 writers with 60 keys make 120
    // lines, and a leftover `old` line would raise it.
    EXPECT_EQ(mailFileLines(text).size(), 2u * perWriter);
}

TEST(DovecotUserLine, ChangesThePasswordFieldOnly) {
    TempDir dir;
    const std::string users =
        dir.write("users",
                  "# Managed by tamrel Sitedesk\n"
                  "ann@x.test.org:{SHA512-CRYPT}$6$other::::::userdb_quota_rule=*:storage=1M\n"
                  "ann@x.test:{SHA512-CRYPT}$6$old::::::userdb_quota_rule=*:storage=512M\r\n");
    EXPECT_EQ(buildDovecotUserLine(users, "ann@x.test", "{SHA512-CRYPT}$6$new"),
              "ann@x.test:{SHA512-CRYPT}$6$new::::::userdb_quota_rule=*:storage=512M");
    EXPECT_EQ(buildDovecotUserLine(users, "bob@x.test", "{SHA512-CRYPT}$6$new"),
              "bob@x.test:{SHA512-CRYPT}$6$new::::");
    EXPECT_EQ(buildDovecotUserLine(dir / "missing", "bob@x.test", "h"), "bob@x.test:h::::");
    // Six colons lead from the hash past uid, gid, gecos, home and shell to the extra fields. This
    // function ends the line itself, whereas buildDovecotUserLine returns it without a newline.
    EXPECT_EQ(formatDovecotUserLine("bob@x.test", "h", "userdb_quota_storage_size=5M"),
              "bob@x.test:h::::::userdb_quota_storage_size=5M\n");
}

TEST(DovecotUserLine, ReadsTheStoredHash) {
    TempDir dir;
    const std::string users =
        dir.write("users", "ann@x.test:{PLAIN}p::::::q\nbob@x.test:\ncid@x.test:{PLAIN}c\n");
    EXPECT_EQ(readDovecotHash("ann@x.test", users).value_or("?"), "{PLAIN}p");
    // An empty hash field is a successful read of an empty text; the `?` fallback keeps it apart
    // from a failure.
    EXPECT_EQ(readDovecotHash("bob@x.test", users).value_or("?"), "");
    EXPECT_EQ(readDovecotHash("cid@x.test", users).value_or("?"), "{PLAIN}c");
    for (auto found :
         {readDovecotHash("dan@x.test", users), readDovecotHash("ann@x.test", dir / "missing")}) {
        ASSERT_FALSE(found);
        EXPECT_TRUE(errorIs(found.error(), ErrorCode::notFound));
        EXPECT_EQ(found.error().text(), "mailbox not found in dovecot users file");
    }
}

TEST(DovecotUserLine, ThePasswordNeverReachesTheCommandLine) {
    exec::RecordingRunner runner;
    runner.answer({"doveadm"}, exec::RunResult{.exitCode = 0, .out = "{SHA512-CRYPT}$6$h\n"});
    EXPECT_EQ(generateDovecotHash("s3cret").value_or("?"), "{SHA512-CRYPT}$6$h");
    ASSERT_EQ(runner.calls().size(), 1u);
    // The whole argument list is compared, so a password added anywhere in it would fail the test.
    EXPECT_EQ(runner.calls()[0], (std::vector<std::string>{"doveadm", "pw", "-s", "SHA512-CRYPT"}));

    // This answer takes the place of the earlier one for the same command. The error joins
    // command, exit status and trimmed stderr.
    runner.answer({"doveadm"}, exec::RunResult{.exitCode = 75, .err = "bad\n"});
    auto failed = generateDovecotHash("s3cret");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "doveadm pw: exit status 75: bad");
}

}  // namespace
}  // namespace tamrel::mail
