// Setting and removing a customer's sender limit: the table written, the commands run and the
// failure each step answers.
#include "runtimes/ratelimit/sender_rate_limit.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::runtimes {
namespace {

using Calls = std::vector<std::vector<std::string>>;

const exec::RunResult postmapRefused{.exitCode = 1, .err = "postmap: fatal: bad table\n"};

TEST(SenderRateLimit, SetAndRemoveWriteTheTableIndexItAndReloadPostfix) {
    test::TestRoot dir;
    const postfix::ChangePaths postfixFiles = dir.postfixTransaction();
    const std::string table = dir.write("sender_rate_limits", "web2 7\n");
    const Calls indexAndReload = {{"postmap", table}, {"systemctl", "reload", "postfix"}};

    exec::RecordingRunner recorder;
    ASSERT_TRUE(setSenderRateLimit({.username = "web1", .maxPerHour = 100}, table, postfixFiles));
    EXPECT_EQ(test::fileText(table), "web2 7\nweb1 100\n");
    ASSERT_TRUE(removeSenderRateLimit("web2", table, postfixFiles));
    EXPECT_EQ(test::fileText(table), "web1 100\n");
    Calls runs = indexAndReload;
    runs.insert(runs.end(), indexAndReload.begin(), indexAndReload.end());
    EXPECT_EQ(recorder.calls(), runs);

    // A reload Postfix refuses is only logged: the limit is set, and nothing is reloaded again.
    recorder.answer({"systemctl", "reload", "postfix"},
                    exec::RunResult{.exitCode = 1, .err = "Job for postfix.service failed.\n"});
    EXPECT_TRUE(setSenderRateLimit({.username = "web3", .maxPerHour = 1}, table, postfixFiles));
    EXPECT_EQ(test::fileText(table), "web1 100\nweb3 1\n");
    runs.insert(runs.end(), indexAndReload.begin(), indexAndReload.end());
    EXPECT_EQ(recorder.calls(), runs);

    EXPECT_EQ(dumpJson(toJson(SenderRateLimit{.username = "web1", .maxPerHour = 100})),
              R"({"username":"web1","max_per_hour":100})");
}

TEST(SenderRateLimit, FailuresAnswerTheirStep) {
    test::TestRoot dir;
    const postfix::ChangePaths postfixFiles = dir.postfixTransaction();
    const std::string table = dir.write("sender_rate_limits", "web2 7\n");
    {
        // A failed index fails a set before any reload, but not a removal: the line is gone.
        exec::RecordingRunner recorder;
        recorder.answer({"postmap"}, postmapRefused);
        auto set = setSenderRateLimit({.username = "web1", .maxPerHour = 5}, table, postfixFiles);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().text(), "postmap failed");
        EXPECT_EQ(recorder.calls(), (Calls{{"postmap", table}}));
        EXPECT_TRUE(removeSenderRateLimit("web1", table, postfixFiles));
        EXPECT_EQ(recorder.calls().back(),
                  (std::vector<std::string>{"systemctl", "reload", "postfix"}));
        EXPECT_EQ(test::fileText(table), "web2 7\n");
    }
    // A table that cannot be read is left alone, and one that cannot be written runs nothing.
    std::filesystem::create_directory(dir / "unreadable");
    exec::RecordingRunner recorder;
    struct Case {
        std::string table;
        const char* error;
    };
    for (const Case& c : {Case{dir / "unreadable", "read failed"},
                          Case{dir / "missing/sender_rate_limits", "write failed"}}) {
        auto set = setSenderRateLimit({.username = "web1", .maxPerHour = 5}, c.table, postfixFiles);
        ASSERT_FALSE(set) << c.table;
        EXPECT_EQ(set.error().text(), c.error);
        auto removed = removeSenderRateLimit("web1", c.table, postfixFiles);
        ASSERT_FALSE(removed) << c.table;
        EXPECT_EQ(removed.error().text(), c.error);
    }
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::runtimes
