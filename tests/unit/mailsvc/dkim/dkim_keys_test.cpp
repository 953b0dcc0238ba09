#include "mailsvc/dkim/dkim_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mailsvc::dkim {
namespace {

using Args = std::vector<std::string>;

// The base has to exist already, while the directories below it are made on demand; the first
// failure case relies on that difference.
DKIMStore storeIn(const test::TempDir& dir) {
    return {.base = dir.path(), .belowBase = "rspamd/dkim"};
}

TEST(DKIMKeys, GenerationStopsAtTheFirstFailingStepWithItsAnswer) {
    // One row per step that can fail. The message is compared in full, but for the error a prefix
    // is enough, because the rest depends on the temporary path or the system.
    struct Case {
        const char* name;
        bool storeBaseMissing;
        exec::RunResult keygen;
        std::string error;  // a prefix of it
        std::string message;
        bool keygenRan;
    };
    // The rows follow the order of the steps. In the second, the tool's error output is trimmed
    // and put behind its name; in the third, exit code 0 does not help, since the key file itself
    // cannot be opened.
    const Case cases[] = {
        {"store cannot be made",
         true,
         {},
         "open ",
         "DKIM-Verzeichnis konnte nicht erstellt werden",
         false},
        {"generator fails",
         false,
         {.exitCode = 1, .err = " no such selector \n"},
         "rspamadm: no such selector",
         "DKIM-Schlüssel konnte nicht generiert werden",
         true},
        // The stand-in writes no key file, as a generator that printed but wrote nothing.
        {"no key written",
         false,
         {.exitCode = 0, .out = "mail._domainkey IN TXT \"v=DKIM1\"\n"},
         "open ",
         "DKIM-Schlüssel konnte nicht generiert werden",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        DKIMStore store = storeIn(dir);
        if (c.storeBaseMissing) store.base = dir / "missing";
        exec::RecordingRunner recorder;
        // Naming just the program is enough to answer the call with its full argument list.
        recorder.answer({"rspamadm"}, c.keygen);
        auto key = generateDKIMKey("example.test", "mail", {}, store);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().status, 500);
        EXPECT_TRUE(key.error().error.starts_with(c.error)) << key.error().error;
        EXPECT_EQ(key.error().message, c.message);
        const auto calls = recorder.calls();
        ASSERT_EQ(calls.size(), c.keygenRan ? 1u : 0u);
        // Without a call there are no arguments to look at, and the store directory does not exist
        // either.
        if (!c.keygenRan) continue;
        // The generator writes into a scratch directory of its own, never into the store.
        const Args& keygen = calls[0];
        ASSERT_EQ(keygen.size(), 8u);
        // The last argument is left out of the comparison because the scratch path differs from
        // run to run.
        EXPECT_EQ(Args(keygen.begin(), keygen.end() - 1),
                  (Args{"rspamadm", "dkim_keygen", "-s", "mail", "-d", "example.test", "-k"}));
        EXPECT_FALSE(keygen.back().starts_with(store.path()));
        EXPECT_TRUE(keygen.back().ends_with("/key"));
        EXPECT_EQ(test::modeOf(store.path()) & 07777, 0750u);
        // A failed generation must leave no partial key behind.
        EXPECT_TRUE(std::filesystem::is_empty(store.path()));
    }
}

// Both target names are taken by links to a file outside the store. Placement must turn them into
// regular files, and the outside file must keep its text.
TEST(DKIMKeys, PlacingReplacesLinksInTheStoreWithoutFollowingThem) {
    test::TempDir dir;
    const std::string outside = dir.write("outside", "keep\n");
    const std::string storePath = dir / "dkim";
    std::filesystem::create_directory(storePath);
    std::filesystem::create_symlink(outside, storePath + "/example.test.mail.key");
    std::filesystem::create_symlink(outside, storePath + "/example.test.mail.txt");
    // O_PATH gives a handle that merely locates the directory, which suffices for creating and
    // replacing entries relative to it.
    const int storeFd = ::open(storePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(storeFd, 0);

    ASSERT_TRUE(placeDKIMKey(storeFd, storePath, "example.test.mail", "PRIVATE\n", "v=DKIM1; p=abc",
                             std::nullopt));
    ::close(storeFd);

    EXPECT_EQ(test::fileText(outside), "keep\n");
    // The record was passed without a line end and gains one in the file, while the private key is
    // stored exactly as given. Both files are readable by the owner alone.
    for (const auto& [name, text] : {std::pair{"example.test.mail.key", "PRIVATE\n"},
                                     std::pair{"example.test.mail.txt", "v=DKIM1; p=abc\n"}}) {
        const std::string path = storePath + "/" + name;
        EXPECT_FALSE(std::filesystem::is_symlink(path)) << name;
        EXPECT_EQ(test::fileText(path), text) << name;
        EXPECT_EQ(test::modeOf(path) & 07777, 0600u) << name;
    }
}

TEST(DKIMKeys, ReadingAnswersTheRecordOrWhyNot) {
    test::TempDir dir;
    const DKIMStore store = storeIn(dir);
    dir.write("rspamd/dkim/example.test.mail.txt", "v=DKIM1; k=rsa; p=abc\n");
    dir.write("elsewhere.txt", "v=DKIM1; p=foreign\n");
    // The link's target is a readable record, so the refusal below can only come from its being a
    // link.
    std::filesystem::create_symlink(dir / "elsewhere.txt",
                                    store.path() + "/example.test.linked.txt");

    // The line end stored in the file is not part of the record that comes back.
    auto found = readDKIMKey("example.test", "mail", store);
    ASSERT_TRUE(found);
    EXPECT_EQ(toJson(*found).dump(),
              R"({"dns_record":"v=DKIM1; k=rsa; p=abc","selector":"mail","domain":"example.test"})")
        << "the answer's keys in the panel's order";

    auto missing = readDKIMKey("example.test", "other", store);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404);
    EXPECT_EQ(missing.error().error, "key not found");

    // A link in the store counts as a read failure with status 500, unlike an absent key, which is
    // a 404.
    auto linked = readDKIMKey("example.test", "linked", store);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().status, 500);
    EXPECT_EQ(linked.error().message, "DKIM-Schlüssel konnte nicht gelesen werden");
}

}  // namespace
}  // namespace tamrel::mailsvc::dkim
