/*
 * Saves a user's WAF exclusions into a temporary nginx tree and checks the file, the commands run
 * and the answer. The fixture lays out the tree and keeps a recorder alive, so systemctl and nginx
 * calls are recorded and answered by the test. One test follows a save that succeeds, one a failed
 * nginx test that must restore the old file, and one a directory error that must stop the save
 * before the first command.
 */
#include "security/waf/exclusions_save.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::security::waf {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// The transaction asks whether Apache runs beside nginx before it tests and reloads.
const Calls testAndReload = {
    {"systemctl", "is-active", "apache2"}, {"nginx", "-t"}, {"systemctl", "reload", "nginx"}};

class ExclusionsSave : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        paths = dir.nginxTransaction();
    }
    // The file name starts with the user name handed to saveExclusions, alice in all three tests.
    std::string file() const { return paths.modsec + "/alice_exclusions.conf"; }

    test::TestRoot dir;
    Config cfg;
    NginxTransactionPaths paths;
    exec::RecordingRunner recorder;
};

// The directory is made when missing, the file holds what the writer keeps of the request, and
// the answer echoes the request's lists whole, null where the body had none.
TEST_F(ExclusionsSave, MakesTheDirectoryWritesTheFileAndEchoesTheLists) {
    // This remove deletes a directory only while it is empty, so nothing may be written there
    // first.
    std::filesystem::remove(paths.modsec);
    SaveExclusionsRequest request{
        .RuleIDs = std::vector<std::int64_t>{942100, 941160},
        .ParanoiaLevel = 2,
        .ScopedExceptions = std::vector<sites::ScopedException>{
            {.RuleID = 920350, .URI = "/wp-admin/x.php", .AddedAt = "2026-01-02 03:04:05"},
            {.RuleID = 0, .URI = "/dropped"}}};
    auto saved = saveExclusions(cfg, "alice", request, paths);
    ASSERT_TRUE(saved) << saved.error().error;
    // No answers are set here, so the save has to succeed on the recorder's default result.
    EXPECT_EQ(recorder.calls(), testAndReload);
    EXPECT_EQ(test::modeOf(paths.modsec), 0755);

    sites::WafExclusionRead read = sites::readExclusionFile(file());
    // The file is read back with the sites reader, so writer and reader have to agree on the
    // format.
    ASSERT_FALSE(read.error);
    EXPECT_EQ(read.settings.ruleIDs, (std::vector<std::int64_t>{942100, 941160}));
    EXPECT_EQ(read.settings.paranoiaLevel, 2);
    // Of the two exceptions sent, the one with rule id 0 is not in the file, yet the answer below
    // still lists it.
    ASSERT_EQ(read.settings.exceptions.size(), 1u);
    EXPECT_EQ(read.settings.exceptions[0].URI, "/wp-admin/x.php");

    // The unset app_presets list becomes null, whereas an unset description becomes an empty
    // string; the paranoia level is not echoed at all.
    EXPECT_EQ(dumpJson(toJson(*saved)),
              R"({"rule_ids":[942100,941160],"scoped_exceptions":[)"
              R"({"rule_id":920350,"uri":"/wp-admin/x.php","description":"",)"
              R"("added_at":"2026-01-02 03:04:05"},)"
              R"({"rule_id":0,"uri":"/dropped","description":"","added_at":""}],)"
              R"("app_presets":null,"path":")" +
                  file() + R"("})");
}

TEST_F(ExclusionsSave, ARefusedTestPutsThePreviousFileBack) {
    dir.write("nginx/modsec.d/alice_exclusions.conf", "# before\n");
    recorder.answer({"nginx", "-t"}, exec::RunResult{.exitCode = 1, .out = "emerg\n"});
    auto saved = saveExclusions(cfg, "alice", {.RuleIDs = std::vector<std::int64_t>{1}}, paths);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().status, 500);
    EXPECT_EQ(saved.error().error, "write_error");
    // Just the start is compared, which leaves the detail after the colon free to change.
    EXPECT_TRUE(saved.error().message.starts_with(
        "nginx waf exclusions alice: validation failed (rolled back): "))
        << saved.error().message;
    EXPECT_EQ(test::fileText(file()), "# before\n");
}

TEST_F(ExclusionsSave, ADirectoryThatCannotBeMadeStopsBeforeAnythingRuns) {
    // The directory has to go first so that a plain file can take its name, which makes creating
    // it fail.
    std::filesystem::remove(paths.modsec);
    dir.write("nginx/modsec.d", "not a directory\n");
    auto saved = saveExclusions(cfg, "alice", {}, paths);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().status, 500);
    EXPECT_EQ(saved.error().error, "mkdir_error");
    EXPECT_EQ(saved.error().message, "Verzeichnis konnte nicht erstellt werden");
    // Not even the is-active question for apache2 was asked.
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::security::waf
