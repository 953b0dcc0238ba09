/*
 * Checks the argument list for fetching a MySQL dump over SSH, and the port used when the
 * requested one is out of range. Nothing is started: sshDumpArgv only turns a plan into arguments,
 * and a plan with or without a key path decides the kind of login.
 */
#include "databases/import_ssh/ssh_dump_command.hpp"

#include <gtest/gtest.h>

namespace tamrel::databases {
namespace {

using Argv = std::vector<std::string>;

TEST(SSHDumpCommand, KeyLoginOrPasswordThroughSSHPassWithTheKnownHostsFile) {
    SSHDumpPlan plan{.dbName = "shop_1",
                     .user = "old.user",
                     .host = "198.51.100.7",
                     .port = 2222,
                     .knownHostsPath = "/var/lib/tamrel/known_hosts",
                     .keyPath = "/tmp/dbimport-key-abc123"};
    // ssh hands its last argument to the remote shell, so the database name is quoted there.
    // accept-new takes the key of an unknown host but refuses a changed one.
    EXPECT_EQ(sshDumpArgv(plan),
              (Argv{"ssh", "-i", "/tmp/dbimport-key-abc123", "-p", "2222", "-o",
                    "StrictHostKeyChecking=accept-new", "-o",
                    "UserKnownHostsFile=/var/lib/tamrel/known_hosts", "old.user@198.51.100.7",
                    "mysqldump --single-transaction --routines --triggers 'shop_1'"}));
    // With -e sshpass takes the password from the environment, so it does not appear among the
    // arguments.
    plan.keyPath.reset();
    plan.port = 22;
    EXPECT_EQ(sshDumpArgv(plan),
              (Argv{"sshpass", "-e", "ssh", "-p", "22", "-o", "StrictHostKeyChecking=accept-new",
                    "-o", "UserKnownHostsFile=/var/lib/tamrel/known_hosts", "old.user@198.51.100.7",
                    "mysqldump --single-transaction --routines --triggers 'shop_1'"}));
}

TEST(SSHDumpCommand, APortOutsideTheValidRangeMeansTwentyTwo) {
    struct Case {
        std::int64_t requested;
        int want;
    };
    // The edges are 1 and 65535, which stay, and 0 and 65536, which become 22.
    for (Case c : {Case{0, 22}, Case{-1, 22}, Case{70000, 22}, Case{65536, 22}, Case{1, 1},
                   Case{2222, 2222}, Case{65535, 65535}, Case{4294967318, 22}}) {
        EXPECT_EQ(sshPortOrDefault(c.requested), c.want) << c.requested;
    }
}

}  // namespace
}  // namespace tamrel::databases
