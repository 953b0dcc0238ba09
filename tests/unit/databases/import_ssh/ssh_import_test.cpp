// Pulling a database over SSH, with every program replaced by the recording runner.
#include "databases/import_ssh/ssh_import.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "databases/import_ssh/ssh_dump_command.hpp"

namespace tamrel::databases {
namespace {

using Args = std::vector<std::string>;

// No ssh really runs, so the path only has to turn up in the arguments.
const std::string knownHosts = "/nonexistent/known_hosts";

// A key leaves the password empty and no key sets it, so a test picks the login by this one
// argument. Members are initialised in order, so password looks at key before privateKey moves
// from it.
SSHImport import(std::optional<std::string> key) {
    return {.database = "shop",
            .sourceUser = "olduser",
            .sourceHost = "old.example.test",
            .sourcePort = 2222,
            .password = key ? "" : "hunter2-secret",
            .privateKey = std::move(key)};
}

// The account is made, the client tried, then started for the dump, ssh run, the account locked.
TEST(SSHImport, KeyOrPasswordLoginRunsTheClientThenSSHAndLocksTheAccountAgain) {
    for (bool withKey : {true, false}) {
        SCOPED_TRACE(withKey ? "key" : "password");
        exec::RecordingRunner recorder;
        // The import is not handed the recorder, so the recorder has to be built before this call
        // and live until the checks are done.
        auto imported = importDatabaseViaSSH(
            import(withKey ? std::optional<std::string>("KEY\n") : std::nullopt), knownHosts);
        ASSERT_TRUE(imported) << imported.error().error;
        const std::vector<Args> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[0][0], "mysql");
        EXPECT_NE(recorder.inputs()[0].find("GRANT ALL PRIVILEGES ON `shop`.* TO "
                                            "'tamrel_load_shop'@'localhost'"),
                  std::string::npos);
        const Args& client = calls[1];
        ASSERT_EQ(client.size(), 5u);
        // The client accepts --defaults-file only as its first option, so its place is checked and
        // not just its presence. The file's path is not known beforehand, hence the prefix.
        EXPECT_TRUE(client[1].starts_with("--defaults-file=")) << client[1];
        EXPECT_EQ(Args(client.begin() + 2, client.end()),
                  (Args{"--binary-mode", "--sandbox", "shop"}));
        // The trial and the real load must use the same arguments, defaults file included, or the
        // trial would say nothing about the load.
        EXPECT_EQ(calls[2], client);
        // The plan repeats the import's fields, so the comparison below shows that they reach ssh
        // unchanged; the argument list itself is pinned in the SSHDumpCommand tests.
        SSHDumpPlan plan{.dbName = "shop",
                         .user = "olduser",
                         .host = "old.example.test",
                         .port = 2222,
                         .knownHostsPath = knownHosts};
        if (withKey) {
            // The key's path is made up during the import, so the expected plan takes it from the
            // recorded call. The assertion keeps end() from being read.
            auto i = std::ranges::find(calls[3], "-i");
            ASSERT_NE(i, calls[3].end());
            plan.keyPath = *(i + 1);
            EXPECT_FALSE(std::filesystem::exists(*plan.keyPath)) << "the key file is gone";
        }
        EXPECT_EQ(calls[3], sshDumpArgv(plan));
        // Other users can see a process's arguments. This check bites in the password run, as the
        // key run has no password to leak.
        for (const Args& call : calls) {
            for (const std::string& arg : call) EXPECT_EQ(arg.find("hunter2"), std::string::npos);
        }
        // Inputs are numbered like the calls, so index 4 belongs to the fifth and last one.
        EXPECT_NE(recorder.inputs()[4].find("ACCOUNT LOCK"), std::string::npos);
    }
}

TEST(SSHImport, RefusalsOfTheAccountAndTheSourceSide) {
    {
        exec::RecordingRunner recorder;
        // Every mysql call fails here, the locking one too, and the error reported is still that
        // of preparing the account.
        recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "denied"});
        auto imported = importDatabaseViaSSH(import(std::nullopt), knownHosts);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().status, 500);
        EXPECT_TRUE(
            imported.error().error.starts_with("mysql: prepare loading account tamrel_load_shop: "))
            << imported.error().error;
        EXPECT_EQ(imported.error().message, "MySQL-Import fehlgeschlagen");
        EXPECT_EQ(recorder.calls().size(), 2u) << "made, then locked again; nothing fetched";
    }
    // A key login starts ssh directly and a password login starts sshpass, so the program that is
    // made to fail decides which login the import gets.
    for (const char* ssh : {"ssh", "sshpass"}) {
        exec::RecordingRunner recorder;
        recorder.answer({ssh},
                        exec::RunResult{.exitCode = 255, .err = "Host key verification failed."});
        auto imported = importDatabaseViaSSH(
            import(std::string(ssh) == "ssh" ? std::optional<std::string>("KEY\n") : std::nullopt),
            knownHosts);
        ASSERT_FALSE(imported) << ssh;
        // A failure on the source side is a 502, while the local account's failure above is a 500.
        EXPECT_EQ(imported.error().status, 502);
        // 255 is the status ssh uses for its own errors; it is reported under mysqldump like a
        // failure of the remote dump.
        EXPECT_EQ(imported.error().error,
                  "mysqldump: exit status 255: Host key verification failed.");
        EXPECT_EQ(imported.error().message, "mysqldump fehlgeschlagen");
    }
}

}  // namespace
}  // namespace tamrel::databases
