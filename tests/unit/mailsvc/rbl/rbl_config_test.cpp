/*
 * Takes the RBL settings through their whole path: reading the file into the JSON answer, and an
 * update that makes the directory, writes the file and then reloads rspamd. Each test works in a
 * temporary directory, and a recorder stands in for systemctl. An update answers with a status, a
 * key and a text; the refused cases show that a failure at an earlier step keeps the later ones
 * from happening.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/rbl/rbl_config.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mailsvc {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// The panel reads the keys in this order, and "custom" only on a list of the administrator's.
TEST(RBLConfig, TheReadAnswerKeepsItsKeysAndMarksOnlyCustomListsCustom) {
    test::TempDir dir;
    const std::string file = dir.write("rbl.conf",
                                       "rbls {\n"
                                       "    spamhaus_zen {\n"
                                       "        enabled = false;\n"
                                       "    }\n"
                                       "    mine {\n"
                                       "        rbl = \"bl.mine.test\";\n"
                                       "        symbol = \"MINE\";\n"
                                       "    }\n"
                                       "}\n");
    const Json answer = toJson(readRBLConfig(file));
    ASSERT_EQ(answer.size(), 1u);
    // Eight lists come from the catalogue and one from the file. The spamhaus_zen block holds
    // nothing but its switch, so the name, zone and symbol in the first entry are the catalogue's,
    // and only "enabled" is the file's.
    ASSERT_EQ(answer.at("rbls").size(), 9u);
    EXPECT_EQ(answer["rbls"][0].dump(),
              R"({"id":"spamhaus_zen","name":"Spamhaus ZEN","rbl":"zen.spamhaus.org",)"
              R"("symbol":"RBL_SPAMHAUS_ZEN","enabled":false})");
    // The block has no switch, which counts as on, and no name, so the zone serves as one.
    EXPECT_EQ(answer["rbls"][8].dump(),
              R"({"id":"mine","name":"bl.mine.test","rbl":"bl.mine.test","symbol":"MINE",)"
              R"("enabled":true,"custom":true})");

    // A missing file is no error: the catalogue alone is the answer.
    const Json catalogue = toJson(readRBLConfig(dir / "missing.conf"));
    ASSERT_EQ(catalogue.at("rbls").size(), 8u);
    for (const Json& list : catalogue["rbls"]) EXPECT_FALSE(list.contains("custom")) << list;
}

TEST(RBLConfig, AnUpdateWritesTheFileThenReloadsRspamd) {
    test::TempDir dir;
    // local.d does not exist yet; the update has to make it, and its mode is checked below along
    // with the file's.
    const RBLFiles files{.dir = dir / "local.d", .file = dir / "local.d/rbl.conf"};
    const std::vector<rblEntry> entries{
        {.ID = "mine", .RBL = "bl.mine.test", .Symbol = "MINE", .Enabled = true}};
    exec::RecordingRunner recorder;
    const RBLUpdateAnswer answer = updateRBLConfig(entries, files);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.key, "message");
    EXPECT_EQ(answer.text, "RBL configuration updated");
    EXPECT_EQ(recorder.calls(), (Calls{{"systemctl", "reload", "rspamd"}}));
    // The expected text comes from the renderer itself, so this checks that the file is written
    // whole, not what its format is.
    EXPECT_EQ(test::fileText(files.file), renderRBLFile(entries));
    EXPECT_EQ(test::modeOf(files.file) & 07777, 0644u);
    EXPECT_EQ(test::modeOf(files.dir) & 07777, 0755u);

    // Rspamd keeps its old lists when the reload fails; the file stands.
    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = 1, .out = "Job failed\n"});
    // The answer set above applies to later calls of the same recorder. Status 200 therefore means
    // the file was written, not that rspamd has taken it up. An empty list is a valid update.
    EXPECT_EQ(updateRBLConfig({}, files).status, 200);
    EXPECT_EQ(test::fileText(files.file), renderRBLFile({}));
}

TEST(RBLConfig, ARefusedUpdateWritesAndReloadsNothing) {
    struct Case {
        const char* name;
        rblEntry entry;
        bool dirBlocked;   // a file stands where the directory goes
        bool fileBlocked;  // a directory stands where the file goes
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"a zone the file cannot carry",
         {.RBL = "bl.test\";"},
         false,
         false,
         400,
         "invalid request"},
        {"an id the file cannot carry",
         {.ID = "a b", .RBL = "bl.test"},
         false,
         false,
         400,
         "invalid request"},
        {"no directory",
         {.RBL = "bl.test"},
         true,
         false,
         500,
         "cannot create rspamd config directory"},
        {"no file", {.RBL = "bl.test"}, false, true, 500, "cannot write rbl config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const RBLFiles files{.dir = dir / "local.d", .file = dir / "local.d/rbl.conf"};
        if (c.dirBlocked) dir.write("local.d", "");
        // This makes local.d as well as a directory named rbl.conf, so the step that creates the
        // directory succeeds and the failure falls on writing the file.
        if (c.fileBlocked) std::filesystem::create_directories(files.file);
        exec::RecordingRunner recorder;
        const RBLUpdateAnswer answer = updateRBLConfig({c.entry}, files);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.key, "error");
        EXPECT_EQ(answer.text, c.error);
        EXPECT_EQ(recorder.calls(), Calls{});
        // A plain existence check would fail in the last case, where the blocking directory stands
        // at this path.
        EXPECT_FALSE(std::filesystem::is_regular_file(files.file));
    }
}

}  // namespace
}  // namespace tamrel::mailsvc
