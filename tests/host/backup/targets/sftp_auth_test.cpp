// The agent's SFTP key and its blocks in root's SSH client configuration, on the sandbox's own
// /root/.ssh/config, judged by ssh itself.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/targets/ssh_client_block.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using test::fileText;
using test::modeOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* configPath = "/root/.ssh/config";

// Replaces the whole text, but a file that already exists keeps its mode.
void writeConfig(const std::string& text) {
    std::filesystem::create_directories("/root/.ssh");
    std::ofstream(configPath, std::ios::trunc) << text;
}

// Used to find lost blocks (0) as well as doubled ones (2 or more).
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The tests call ensureSFTPBackupAuth in their own process and the agent over HTTP; both work on
// the same key directory and the same configuration file.
class SFTPAuthTest : public test::AgentSuite {};

// Runs first: nothing has made the key yet.
TEST_F(SFTPAuthTest, AnEmptyHostTouchesNothing) {
    // The checks below only mean something if the key is absent beforehand.
    ASSERT_FALSE(std::filesystem::exists("/var/lib/tamrel/backup-sftp"));
    std::filesystem::remove(configPath);
    // An empty host is a success without effect, even though an empty user is refused as soon as a
    // host is given.
    EXPECT_TRUE(ensureSFTPBackupAuth("", "", ""));
    EXPECT_FALSE(std::filesystem::exists("/var/lib/tamrel/backup-sftp"));
    EXPECT_FALSE(std::filesystem::exists(configPath));
}

TEST_F(SFTPAuthTest, PubkeyRouteMakesThePairOnceAndAnswersItsLine) {
    test::HttpResponse first = client->get("/api/v1/backup/sftp-pubkey");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["message"], "OK");
    std::string key = first.json()["data"]["pubkey"].get<std::string>();
    EXPECT_THAT(key, StartsWith("ssh-ed25519 AAAA"));
    EXPECT_THAT(key, testing::EndsWith(" tamrel-backup-sftp"));
    EXPECT_EQ(modeOf("/var/lib/tamrel/backup-sftp"), 0700u);
    // ssh ignores a private key that others can read.
    EXPECT_EQ(modeOf("/var/lib/tamrel/backup-sftp/id"), 0600u);

    test::HttpResponse second = client->get("/api/v1/backup/sftp-pubkey");
    // The line must stay the same: servers where it is already installed would refuse the agent
    // after a new pair.
    EXPECT_EQ(second.json()["data"]["pubkey"], key);
}

TEST_F(SFTPAuthTest, OneBlockPerHostAtTheEndAndTheAdministratorsLinesKept) {
    writeConfig("Host admin\n  User root");  // no final line feed
    // Differs from the 0600 of a newly made file, so the check below shows that the
    // administrator's mode is kept.
    std::filesystem::permissions(configPath, std::filesystem::perms(0640));
    ASSERT_TRUE(ensureSFTPBackupAuth("h1.example", "", "u1"));
    ASSERT_TRUE(ensureSFTPBackupAuth("h2.example", "2222", "u2"));
    // Stands outside both blocks and must survive when the block of h1 before it is removed.
    std::ofstream(configPath, std::ios::app) << "# between\n";
    // The same host again, another port and user: the later call wins, its block moves last.
    ASSERT_TRUE(ensureSFTPBackupAuth("h1.example", "2200", "v1"));

    // The order goes from h1, h2, "# between" to h2, "# between", h1. The line feed missing after
    // "User root" is added before the first block; otherwise its marker would be glued to that
    // line.
    EXPECT_EQ(fileText(configPath),
              "Host admin\n  User root\n" + renderSSHClientBlock("h2.example", "2222", "u2") +
                  "# between\n" + renderSSHClientBlock("h1.example", "2200", "v1"));
    EXPECT_EQ(modeOf(configPath), 0640u);

    // ssh reads the file and takes the block for its host.
    test::CommandResult seen = test::runShell("ssh -G h1.example 2>&1");
    ASSERT_EQ(seen.status, 0) << seen.output;
    // The line feeds on both sides make it match a whole line and not part of another setting.
    EXPECT_THAT(seen.output, HasSubstr("\nport 2200\n"));
    EXPECT_THAT(seen.output, HasSubstr("\nuser v1\n"));
    EXPECT_THAT(seen.output, HasSubstr("\nidentityfile /var/lib/tamrel/backup-sftp/id\n"));

    // A new file is made private to root.
    std::filesystem::remove(configPath);
    ASSERT_TRUE(ensureSFTPBackupAuth("h3.example", "", "u"));
    EXPECT_EQ(fileText(configPath), renderSSHClientBlock("h3.example", "", "u"));
    EXPECT_EQ(modeOf(configPath), 0600u);
}

TEST_F(SFTPAuthTest, RefusedValuesLeaveTheFileAlone) {
    const std::string before = "Host admin\n  User root\n";
    struct Case {
        std::string host, port, user, error;
    };
    // A leading dash could be taken for an ssh option, and a line break in the user would add
    // lines of its own, here a block for all hosts. Ports must be whole numbers from 1 to 65535,
    // so "22a", "0" and "99999" fail; an empty port is allowed.
    const std::vector<Case> cases = {
        {"-oProxyCommand=x", "", "u", "invalid sftp host"},
        {"a b", "", "u", "invalid sftp host"},
        {"h", "22a", "u", "invalid sftp port"},
        // ssh would refuse the whole file over it, for every host.
        {"h", "99999", "u", "invalid sftp port"},
        {"h", "0", "u", "invalid sftp port"},
        {"h", "", "", "invalid sftp user"},
        {"h", "", "-oProxyCommand=x", "invalid sftp user"},
        {"h", "", "u\nHost *", "invalid sftp user"},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so that one case cannot hide the damage of another.
        writeConfig(before);
        auto refused = ensureSFTPBackupAuth(c.host, c.port, c.user);
        ASSERT_FALSE(refused) << c.host << " " << c.port << " " << c.user;
        EXPECT_EQ(refused.error().text(), c.error);
        EXPECT_EQ(fileText(configPath), before);
    }
}

TEST_F(SFTPAuthTest, AHandEditedBlockOrAnUnreadableFileIsNotOverwritten) {
    // The END marker is missing, so nobody can tell where the block stops. Cutting to the end of
    // the file would take the "Host admin" lines with it.
    const std::string edited =
        "# BEGIN tamrel-backup-sftp h1\nHost h1\n  Port 22\nHost admin\n"
        "  User root\n";
    writeConfig(edited);
    auto refused = ensureSFTPBackupAuth("h1", "", "u");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "/root/.ssh/config: block of h1 has no end marker");
    EXPECT_EQ(fileText(configPath), edited);
    // Another host's block can still be written; the hand-edited lines stay.
    ASSERT_TRUE(ensureSFTPBackupAuth("h2", "", "u"));
    EXPECT_EQ(fileText(configPath), edited + renderSSHClientBlock("h2", "", "u"));

    std::filesystem::remove(configPath);
    // A directory in the file's place cannot be read as a file even by root, whom a mode of 0000
    // would not stop.
    std::filesystem::create_directory(configPath);
    EXPECT_FALSE(ensureSFTPBackupAuth("h1", "", "u"));
    EXPECT_TRUE(std::filesystem::is_directory(configPath));
    // Clears the way for the next test's writeConfig. It also fails if anything was put into the
    // directory, since remove only takes an empty one.
    std::filesystem::remove(configPath);
}

// Each call reads the file, changes the text and writes it back. Without mutual exclusion two
// calls could start from the same text, and the later write would drop the other's block.
TEST_F(SFTPAuthTest, ConcurrentCallsForManyHostsKeepEveryBlock) {
    writeConfig("Host admin\n");
    std::vector<std::jthread> callers;
    for (int i = 0; i < 12; ++i) {
        // `i` is captured by value, because the loop moves on while the thread runs.
        callers.emplace_back(
            [i] { ASSERT_TRUE(ensureSFTPBackupAuth(fmt::format("c{}.example", i), "", "u")); });
    }
    // Destroying a jthread joins it, so all calls have finished before the file is read.
    callers.clear();
    std::string text = fileText(configPath);
    EXPECT_THAT(text, StartsWith("Host admin\n"));
    for (int i = 0; i < 12; ++i) {
        // Searches for the whole block, so lines mixed with another call's would fail too. The
        // names do not overlap: "c1.example" does not occur in "c11.example".
        EXPECT_EQ(count(text, renderSSHClientBlock(fmt::format("c{}.example", i), "", "u")), 1u)
            << i;
    }
}

}  // namespace
}  // namespace tamrel::backup
