/*
 * Runs ensurePgRemoteAccess on a cluster directory built in a temporary root, with nft and
 * systemctl answered by the recorder. A table row gives the starting state, which is the drop-in,
 * the firewall listing and the exit status of systemctl, and the commands and outcome expected
 * from it. The input chain is listed before a rule is added, and the service is touched after
 * that. A separate test covers a root without a cluster.
 */
#include "databases/pgadmin/pg_remote_ensure.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::databases {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Serves twice: as the command the recorder answers with the row's listing, and as the first call
// expected in the table.
const std::vector<std::string> listInput = {"nft", "list", "chain", "inet", "filter", "input"};
// The quotes are part of the last argument, because nft joins its arguments and parses them as its
// own language.
const std::vector<std::string> addRule = {
    "nft",   "add",  "rule",   "inet",        "filter",
    "input", "ip",   "saddr",  "203.0.113.7", "tcp",
    "dport", "5432", "accept", "comment",     "\"tamrel-pg-remote\""};
// Holds the address and the comment in one rule, which is what lets a row do without addRule.
const std::string listedRule =
    "table inet filter {\n\tchain input {\n\t\tip saddr 203.0.113.7 tcp dport 5432 accept "
    "comment \"tamrel-pg-remote\"\n\t}\n}\n";

struct Case {
    // Becomes the end of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    bool dropInThere;
    std::string listing;
    // Given to every systemctl call of the row, whether restart or reload.
    int serviceExit;
    Calls calls;
    int status;
    bool restarted;
    bool dropInAfter;
};

class PgRemoteEnsure : public ::testing::TestWithParam<Case> {};

TEST_P(PgRemoteEnsure, RunsTheExpectedCommands) {
    const Case& c = GetParam();
    test::TempDir root;
    const std::filesystem::path conf = std::filesystem::path(root.path()) / "15" / "main";
    std::filesystem::create_directories(conf / "conf.d");
    // An empty postgresql.conf is enough to make 15/main count as a cluster.
    std::ofstream(conf / "postgresql.conf") << "";
    std::ofstream(conf / "pg_hba.conf") << "local all all peer\n";
    // The content does not matter; the row is about the file being there before the call.
    if (c.dropInThere) std::ofstream(conf / "conf.d" / "tamrel-remote.conf") << "x";

    exec::RecordingRunner recorder;
    // Adding the rule has no answer of its own, and the first row shows that this counts as
    // success.
    recorder.answer(listInput, exec::RunResult{.exitCode = 0, .out = c.listing});
    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = c.serviceExit, .out = "failed\n"});

    PgRemoteAccessOutcome outcome =
        ensurePgRemoteAccess({.address = "203.0.113.7", .confRoot = root.path()}, {});

    EXPECT_EQ(recorder.calls(), c.calls);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.restarted, c.restarted);
    EXPECT_EQ(std::filesystem::exists(conf / "conf.d" / "tamrel-remote.conf"), c.dropInAfter);
    auto hba = fs::readFile((conf / "pg_hba.conf").string());
    ASSERT_TRUE(hba);
    EXPECT_EQ(*hba,
              "local all all peer\n\nhost\tall\tall\t203.0.113.7/32\tscram-sha-256\t# "
              "tamrel-remote-access\n");
}

// In the first row the drop-in is missing and the listing empty, so the rule is added and the new
// drop-in calls for a restart. In the second both are there, so a reload is enough and restarted
// stays false.
INSTANTIATE_TEST_SUITE_P(
    Table, PgRemoteEnsure,
    ::testing::Values(
        Case{"NewDropInRestarts", false, "", 0,
             Calls{listInput, addRule, {"systemctl", "restart", "postgresql"}}, 200, true, true},
        Case{"ListedRuleAndDropInReload", true, listedRule, 0,
             Calls{listInput, {"systemctl", "reload", "postgresql"}}, 200, false, true},
        Case{"FailedRestartTakesTheNewDropInAway", false, listedRule, 1,
             Calls{listInput, {"systemctl", "restart", "postgresql"}}, 500, false, false},
        Case{"FailedReloadKeepsTheOperatorsDropIn", true, listedRule, 1,
             Calls{listInput, {"systemctl", "reload", "postgresql"}}, 500, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The missing cluster is found before any command, so the firewall is not opened for a server that
// is not there.
TEST(PgRemoteEnsureRefusal, NoClusterRunsNothing) {
    test::TempDir root;
    exec::RecordingRunner recorder;
    PgRemoteAccessOutcome outcome =
        ensurePgRemoteAccess({.address = "203.0.113.7", .confRoot = root.path()}, {});
    EXPECT_EQ(outcome.status, 422);
    EXPECT_EQ(outcome.message, "PostgreSQL-Cluster nicht gefunden");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::databases
