// A tree pull into a destination only root can change, with every program replaced by the
// recording runner.
#include "backup/rsync/tree_pull.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::backup {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The file need not exist: the path is only passed on in the ssh command, and ssh is not run here.
const std::string knownHosts = "/nonexistent/known_hosts";

// The destination's parents must be ones only root can change, which none below the
// world-writable temporary directory is: the fixture's lie below /run.
class TreePull : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/run/tamrel-rsync-XXXXXX";
        if (::getuid() != 0 || ::mkdtemp(pattern.data()) == nullptr) {
            GTEST_SKIP() << "needs root to make a root-only directory";
        }
        // Set only once the directory exists. When the test is skipped root stays empty, which
        // tells TearDown that there is nothing to remove.
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not report failures by throwing. Symbolic links are
        // removed and not followed, so the link to /tmp made in one test leaves /tmp's contents
        // alone.
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }

    // Neither copy nor copy/www exists yet, so the pull has to create both. Of the two excludes
    // only "cache" is usable; the other has to vanish from the command.
    RsyncRequest request() const {
        return {.SourceHost = "old.example.test",
                .SourcePort = 2200,
                .SourceUser = "olduser",
                .SourcePath = "/srv/www",
                .DestPath = root + "/copy/www",
                .SSHPassword = "hunter2-secret",
                .Excludes = {"cache", "bad entry;"}};
    }

    // Builds the expected command for either login. An empty key file stands for the password
    // login, where "sshpass -e" takes the password from the environment, so that it does not
    // appear among the arguments.
    Args rsync(const std::string& keyFile) const {
        Args argv;
        if (keyFile.empty()) argv = {"sshpass", "-e"};
        argv.push_back("rsync");
        for (std::string& option : rsyncPullOptions("")) argv.push_back(option);
        // The ssh command, source and destination are the last three arguments, and the key test
        // below finds the ssh command by that position.
        argv.insert(argv.end(), {"--delete", "--exclude=cache", "-e",
                                 rsyncSSHCommand(keyFile, 2200, knownHosts),
                                 "olduser@old.example.test:/srv/www/", root + "/copy/www/"});
        return argv;
    }

    std::string root;
};

// Into a root-only destination rsync mirrors by name; the missing directories are made first.
TEST_F(TreePull, PasswordOrKeyLoginMirrorsIntoARootOnlyDestination) {
    {
        exec::RecordingRunner recorder;
        auto pulled = pullTree(request(), knownHosts);
        ASSERT_TRUE(pulled) << pulled.error().error;
        // The comparison covers the complete command, so the password showing up anywhere in it
        // would fail the test.
        EXPECT_EQ(recorder.calls(), Calls{rsync("")});
        // Only programs are replaced; the directories are really created in the file system.
        EXPECT_TRUE(std::filesystem::is_directory(root + "/copy/www"));
    }
    {
        exec::RecordingRunner recorder;
        RsyncRequest keyed = request();
        // The request still carries its password. The key takes precedence: the expected command
        // below has no sshpass in front.
        keyed.SSHKeyB64 = "S0VZCg==";
        auto pulled = pullTree(keyed, knownHosts);
        ASSERT_TRUE(pulled) << pulled.error().error;
        const Calls calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The key file's name is in the ssh command: "ssh -i <file> …".
        const std::string& ssh = calls[0][calls[0].size() - 3];
        // "ssh -i " is seven characters long, so the name starts at index 7 and runs to the next
        // space. For "ssh -i /tmp/k -p" that space is at 13, which gives a length of 6.
        const std::string keyFile = ssh.substr(7, ssh.find(' ', 7) - 7);
        EXPECT_EQ(calls[0], rsync(keyFile));
        // The key is on disk only for the duration of the pull.
        EXPECT_FALSE(std::filesystem::exists(keyFile)) << keyFile;
    }
}

TEST_F(TreePull, Refusals) {
    struct Case {
        const char* name;
        std::string keyB64;
        std::string password;
        std::string dest;
        bool rsyncFails;
        int status;
        std::string error;
        Json data;
    };
    const Case cases[] = {
        {"no login", "", "", root + "/copy", false, 400,
         "either ssh_password or ssh_key_b64 is required", nullptr},
        {"bad key", "%%%", "", root + "/copy", false, 400, "invalid base64 for ssh_key_b64",
         nullptr},
        {"link on the way", "", "pw", root + "/link/www", false, 400, "invalid dest_path", nullptr},
        {"rsync fails", "", "pw", root + "/copy", true, 500, "rsync failed: exit status 23",
         Json{{"output", "partial transfer"}}},
    };
    // The link leads to an existing directory, so following it would work; the destination is
    // refused because one of its components is a link.
    std::filesystem::create_directory_symlink("/tmp", root + "/link");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        if (c.rsyncFails) {
            // The case uses a password, so the rsync command begins with sshpass and that is the
            // word to match.
            recorder.answer({"sshpass"},
                            exec::RunResult{.exitCode = 23, .out = "partial transfer"});
        }
        RsyncRequest req = request();
        // Both logins are overwritten, even with empty text, because the base request brings a
        // password that would otherwise hide the missing login.
        req.SSHKeyB64 = c.keyB64;
        req.SSHPassword = c.password;
        req.DestPath = c.dest;
        auto pulled = pullTree(req, knownHosts);
        ASSERT_FALSE(pulled);
        EXPECT_EQ(pulled.error().status, c.status);
        EXPECT_EQ(pulled.error().error, c.error);
        EXPECT_EQ(pulled.error().message, "");
        // Only a failed rsync carries data, namely the output it printed; the refusals leave it
        // null.
        EXPECT_EQ(pulled.error().data, c.data);
        // A refused request starts no program at all, so nothing is transferred or deleted before
        // the checks are through.
        EXPECT_EQ(recorder.calls().size(), c.rsyncFails ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tamrel::backup
