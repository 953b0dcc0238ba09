/*
 * Checks how a backup request becomes a repository address and the environment restic is started
 * with. A segment chosen from the customer, panel and node fields ends each address, and the
 * target kind decides what goes in front of it. The handler reads the local base path through a
 * pointer to the configuration, so a later change to that path shows in the next address. The
 * environment is the agent's own with the request's values replacing the inherited ones.
 */
#include "backup/repo_address.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"

namespace tamrel::backup {
namespace {

// Panel comes before node, node before customer, and "server" is left when none applies. With
// customer 42, panel and node all set the result is "_panel", and a node id of 0 still gives
// "_node_0".
TEST(RepoSegment, FirstMatchingRuleWins) {
    struct Case {
        std::uint64_t customer;
        bool panel, node;
        std::uint64_t nodeID;
        const char* want;
    } cases[] = {
        {0, false, false, 0, "server"},  {42, false, false, 0, "42"},
        {42, false, true, 3, "_node_3"}, {0, false, true, 0, "_node_0"},
        {42, true, true, 3, "_panel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repoSegment(c.customer, c.panel, c.node, c.nodeID), c.want) << c.want;
    }
}

// An empty path and "/" both fall back to /backups. Otherwise a trailing slash is dropped, and a
// path without a leading slash stays relative.
TEST(SftpRepoURL, BaseFromPath) {
    struct Case {
        const char* path;
        const char* want;
    } cases[] = {
        {"", "sftp:bk@host.test:/backups/42"},
        {"/", "sftp:bk@host.test:/backups/42"},
        {"/srv/bk/", "sftp:bk@host.test:/srv/bk/42"},
        {"bk", "sftp:bk@host.test:bk/42"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sftpRepoURL("host.test", "bk", c.path, "42"), c.want) << c.path;
    }
}

TEST(RepoURL, EveryTargetKind) {
    Config cfg;
    cfg.backupLocalPath = "/var/backups/tamrel";
    BackupHandler handler{.cfg = &cfg};
    auto customer = [](const char* target) {
        RunBackupRequest r;
        r.Target = target;
        r.CustomerID = 42;
        return r;
    };
    EXPECT_EQ(handler.repoURL(customer("local")), "/var/backups/tamrel/42");
    // The target is compared without regard to case, and an NFS target uses the local base path
    // just like "local".
    EXPECT_EQ(handler.repoURL(customer("LOCAL")), "/var/backups/tamrel/42");
    EXPECT_EQ(handler.repoURL(customer("nfs")), "/var/backups/tamrel/42");
    // Missing host and user are not refused here: they simply stay empty in the address.
    EXPECT_EQ(handler.repoURL(customer("sftp")), "sftp:@:/backups/42");

    RunBackupRequest panel = customer("ftp");
    panel.IncludePanelState = true;
    // An FTP target keeps its repository in a staging directory below the local path, and the
    // panel flag outranks customer 42.
    EXPECT_EQ(handler.repoURL(panel), "/var/backups/tamrel/_ftpstage/_panel");

    RunBackupRequest node = customer("s3");
    node.IncludeNodeState = true;
    node.NodeServerID = 7;
    node.S3Endpoint = "https://s3.example.test//";
    node.S3Bucket = "b";
    node.S3Path = "/x/y/";
    // Both trailing slashes of the endpoint go, and "/x/y/" loses its outer ones, so the parts
    // join with single slashes.
    EXPECT_EQ(handler.repoURL(node), "s3:https://s3.example.test/b/x/y/_node_7");
    node.S3Path = "/";
    EXPECT_EQ(handler.repoURL(node), "s3:https://s3.example.test/b//_node_7")
        << "a path of \"/\" leaves an empty element";
    node.S3Path = "";
    node.S3Endpoint = "";
    // An empty path adds no element, and an empty endpoint falls back to the Amazon one.
    EXPECT_EQ(handler.repoURL(node), "s3:https://s3.amazonaws.com/b/_node_7");

    cfg.backupLocalPath = "/srv/bk/../backups/";
    // The base path is normalised before the segment is added: "/srv/bk/../backups/" becomes
    // "/srv/backups".
    EXPECT_EQ(handler.repoURL(customer("local")), "/srv/backups/42");
}

TEST(BuildEnv, SecretsOnlyInTheEnvironmentAndLaterThanTheAgentsOwn) {
    ::setenv("RESTIC_PASSWORD", "agent-own", 1);
    ::setenv("AWS_ACCESS_KEY_ID", "agent-key", 1);
    Config cfg;
    BackupHandler handler{.cfg = &cfg};
    RunBackupRequest request;
    request.Target = "s3";
    request.ResticPassword = "s3cret";
    request.S3AccessKey = "AK";
    request.S3SecretKey = "SK";

    ResticEnv env = handler.buildEnv("s3:https://e/b/42", request);
    // Guards the iterator arithmetic below, which would step in front of the first entry of a
    // shorter list.
    ASSERT_GE(env.size(), 4u);
    EXPECT_EQ(std::vector(env.end() - 4, env.end()),
              (ResticEnv{"RESTIC_REPOSITORY=s3:https://e/b/42", "RESTIC_PASSWORD=s3cret",
                         "AWS_ACCESS_KEY_ID=AK", "AWS_SECRET_ACCESS_KEY=SK"}));
    // One entry of each name makes 2; an inherited value left in the list would raise the count.
    EXPECT_EQ(std::ranges::count_if(env,
                                    [](const std::string& e) {
                                        return e.starts_with("RESTIC_PASSWORD=") ||
                                               e.starts_with("AWS_ACCESS_KEY_ID=");
                                    }),
              2)
        << "the agent's own values are left out, not shadowed";
    EXPECT_NE(std::ranges::find(env, "PATH=" + std::string(std::getenv("PATH"))), env.end());

    // The request still holds both S3 keys, so their absence below shows that the target decides
    // whether they are passed on.
    request.Target = "sftp";
    env = handler.buildEnv("sftp:u@h:/backups/42", request);
    EXPECT_EQ(env.back(), "RESTIC_PASSWORD=s3cret");
    EXPECT_EQ(std::ranges::find(env, "AWS_ACCESS_KEY_ID=AK"), env.end());
    EXPECT_EQ(std::ranges::find(env, "AWS_SECRET_ACCESS_KEY=SK"), env.end());
    ::unsetenv("RESTIC_PASSWORD");
    ::unsetenv("AWS_ACCESS_KEY_ID");
}

}  // namespace
}  // namespace tamrel::backup
