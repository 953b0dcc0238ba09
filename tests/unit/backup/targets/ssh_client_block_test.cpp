/*
 * Checks the managed block for one SFTP host in an ssh client configuration: how it is rendered,
 * cut out again and recognised as incomplete. The begin and end markers carry the host name and
 * tie the three together, since stripping and the unterminated check find a block by them alone.
 * Most inputs are built with the renderer itself, so its markers and the ones searched for have to
 * agree.
 */
#include "backup/targets/ssh_client_block.hpp"

#include <gtest/gtest.h>

namespace tamrel::backup {
namespace {

TEST(SSHClientBlock, RendersTheHostSectionWithItsMarkers) {
    EXPECT_EQ(renderSSHClientBlock("backup.example.net", "", "u1"),
              "# BEGIN tamrel-backup-sftp backup.example.net\n"
              "Host backup.example.net\n"
              "  IdentityFile /var/lib/tamrel/backup-sftp/id\n"
              "  IdentitiesOnly yes\n"
              "  Port 22\n"
              "  User u1\n"
              "  StrictHostKeyChecking accept-new\n"
              "  BatchMode yes\n"
              "  ConnectTimeout 30\n"
              "  ServerAliveInterval 15\n"
              "  ServerAliveCountMax 4\n"
              "# END tamrel-backup-sftp backup.example.net\n");
    // The line feeds on both sides make this match a whole line, so "Port 22222" would not pass.
    EXPECT_NE(renderSSHClientBlock("h", "2222", "u").find("\n  Port 2222\n"), std::string::npos);
}

TEST(SSHClientBlock, StripRemovesOnlyTheNamedHostsBlock) {
    // One host name is the start of the other, so a marker compared by prefix would also remove
    // the block of a.bc.
    const std::string ab = renderSSHClientBlock("a.b", "22", "u");
    const std::string abc = renderSSHClientBlock("a.bc", "22", "u");
    struct Case {
        std::string reason, text, want;
    };
    // Stripping drops both marker lines and what lies between them and keeps other text byte for
    // byte, including a missing final line feed.
    const Case cases[] = {
        {"no block: unchanged, final line feed or not", "Host x\n  User y", "Host x\n  User y"},
        {"administrator lines around it stay", "# mine\n" + ab + "Host z\n", "# mine\nHost z\n"},
        {"the marker of a.b does not match a.bc", abc + ab, abc},
        {"markers are compared without surrounding blanks",
         "  # BEGIN tamrel-backup-sftp a.b  \nHost a.b\n\t# END tamrel-backup-sftp a.b\nkeep\n",
         "keep\n"},
        {"a marker line with more text is not the marker",
         "# BEGIN tamrel-backup-sftp a.b.old\nkeep\n",
         "# BEGIN tamrel-backup-sftp a.b.old\nkeep\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            stripSSHManagedBlock(c.text, sshBlockBeginMarker("a.b"), sshBlockEndMarker("a.b")),
            c.want)
            << c.reason;
    }
}

TEST(SSHClientBlock, FindsABeginMarkerWithoutItsEnd) {
    const std::string begin = sshBlockBeginMarker("h");
    const std::string end = sshBlockEndMarker("h");
    EXPECT_FALSE(hasUnterminatedSSHBlock("", begin, end));
    EXPECT_FALSE(hasUnterminatedSSHBlock(renderSSHClientBlock("h", "", "u"), begin, end));
    // Without an end marker nothing tells where the block stops: "Host other" could be the
    // administrator's own section.
    EXPECT_TRUE(hasUnterminatedSSHBlock(begin + "\nHost h\nHost other\n", begin, end));
    // A complete block comes first here, so finding some end marker is not enough; the last begin
    // marker needs one after it.
    EXPECT_TRUE(
        hasUnterminatedSSHBlock(renderSSHClientBlock("h", "", "u") + begin + "\n", begin, end));
    // Another host's end marker does not close it.
    EXPECT_TRUE(hasUnterminatedSSHBlock(begin + "\n" + sshBlockEndMarker("h2") + "\n", begin, end));
}

}  // namespace
}  // namespace tamrel::backup
