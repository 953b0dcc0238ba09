// Checking roles under the recording runner: one dpkg query per package of each row, a package
// counted present once per row and listed missing once, and the answer's keys.
#include "roles/role_check.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::roles {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

TEST(CheckRoles, QueriesEachRowAndCountsPresentPerRow) {
    exec::RecordingRunner recorder;
    recorder.answer({"dpkg", "-l"}, exec::RunResult{.exitCode = 0, .out = "ii  x 1.0 all\n"});
    // dpkg's exit status says nothing: a listed "ii" counts even when it fails.
    recorder.answer({"dpkg", "-l", "fail2ban"},
                    exec::RunResult{.exitCode = 1, .out = "ii  fail2ban\n"});
    recorder.answer({"dpkg", "-l", "lftp"}, exec::RunResult{.exitCode = 1, .out = "un  lftp\n"});

    RolesCheck check = checkRoles("backup, dns,backup,nope");
    EXPECT_EQ(recorder.calls(), (Calls{{"dpkg", "-l", "restic"},
                                       {"dpkg", "-l", "lftp"},
                                       {"dpkg", "-l", "pdns-server"},
                                       {"dpkg", "-l", "pdns-backend-sqlite3"},
                                       {"dpkg", "-l", "sqlite3"},
                                       {"dpkg", "-l", "fail2ban"},
                                       {"dpkg", "-l", "python3-systemd"},
                                       {"dpkg", "-l", "restic"},
                                       {"dpkg", "-l", "lftp"}}));
    EXPECT_EQ(dumpJson(toJson(check)), R"({"ready":false,"missing":["lftp"],"present":7})");
}

TEST(CheckRoles, StandaloneCountsSharedPackagesOncePerRowAndGoesOn) {
    std::size_t standaloneChecks = 0;
    {
        exec::RecordingRunner recorder;
        recorder.answer({"dpkg", "-l"}, exec::RunResult{.exitCode = 0, .out = "ii\n"});
        RolesCheck standalone = checkRoles("standalone");
        standaloneChecks = recorder.calls().size();
        // fail2ban is in the web, mail_gateway and dns rows.
        EXPECT_EQ(std::ranges::count(recorder.calls(), Args{"dpkg", "-l", "fail2ban"}), 3);
        EXPECT_EQ(dumpJson(toJson(standalone)), R"({"ready":true,"missing":null,"present":)" +
                                                    std::to_string(standaloneChecks) + "}");
    }
    exec::RecordingRunner recorder;
    (void)checkRoles("standalone,backup");
    EXPECT_EQ(recorder.calls().size(), standaloneChecks + 2);
}

TEST(CheckRoles, NothingNamedIsReady) {
    exec::RecordingRunner recorder;
    EXPECT_EQ(dumpJson(toJson(checkRoles("nope"))), R"({"ready":true,"missing":null,"present":0})");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::roles
