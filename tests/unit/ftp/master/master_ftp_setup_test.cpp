// A subscription's master FTP account made in a scratch subscriptions folder, its programs
// recorded.
#include "ftp/master/master_ftp_setup.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/test_root.hpp"

namespace tamrel::ftp {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// No account of this name exists on a test host, so the account is made.
const std::string accountSub = "987650";
const std::string accountUser = "sub987650";

// GoogleTest builds a new fixture for each test, so no test sees another's scratch tree. Expected
// commands and error texts are built from the same paths the code gets, so they match wherever the
// tree lies.
class MasterFTPSetup : public ::testing::Test {
  protected:
    MasterFTPPaths paths() const { return dir.masterFTP(); }
    std::string home() const { return paths().subscriptions + "/" + accountSub; }
    // The command that must make the account. Its -- ends the options, so what follows can only be
    // read as a name.
    Args useradd() const {
        return {"useradd", "-r", "-s", "/bin/false", "-m", "-d", home(), "--", accountUser};
    }

    test::TestRoot dir;
};

TEST_F(MasterFTPSetup, MakesTheAccountWithARootOwnedHomeAndThePasswordOnStandardInput) {
    // The recorder is not handed to the set-up, so it has to exist before the call to catch the
    // programs run.
    exec::RecordingRunner recorder;
    auto account = setUpMasterFTPAccount(accountSub, "pa ss:word", paths());
    ASSERT_TRUE(account) << account.error().error;

    EXPECT_EQ(recorder.calls(), (Calls{useradd(),
                                       {"chpasswd"},
                                       {"usermod", "-a", "-G", "tamrel-sftp", "--", accountUser}}));
    // Inputs are kept in step with the calls, so index 1 belongs to chpasswd. The password's space
    // and colon arrive unchanged, and it shows up in no argument list.
    EXPECT_EQ(recorder.inputs()[1], "sub987650:pa ss:word\n");
    EXPECT_EQ(dumpJson(toJson(*account)),
              R"({"username":"sub987650","home_dir":")" + home() + R"("})");
    struct stat st {};
    // useradd is only recorded here and makes no folder, so a home found on disk was made by the
    // set-up itself.
    ASSERT_EQ(::stat(home().c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so a home with one of
    // them set would fail as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
}

// Each step that fails stops the set-up with its own answer, and nothing after it runs.
TEST_F(MasterFTPSetup, AFailedStepStopsWithItsAnswer) {
    const exec::RunResult refused{.exitCode = 1, .err = "refused"};
    struct Case {
        const char* name;
        std::string password = "secret";
        Args failing;             // the program that fails, if any
        const char* blockedPath;  // made a file beforehand, if any
        // The calls expected in order, the failing one included.
        Calls calls;
        std::string error;
        std::string message;
    };
    // chpasswd reads one name and password pair per line, so the break would turn root:x into a
    // second pair. That password is refused after useradd has run and before chpasswd starts,
    // which leaves useradd as the only call. The blocked home is met later still, after the
    // password is set but before usermod.
    const Case cases[] = {
        {.name = "subscriptions folder",
         .blockedPath = "subscriptions",
         .calls = {},
         .error = "mkdir " + paths().subscriptions + ": Not a directory",
         .message = "Verzeichnis konnte nicht erstellt werden"},
        {.name = "useradd",
         .failing = {"useradd"},
         .blockedPath = nullptr,
         .calls = {useradd()},
         .error = "useradd sub987650: exit status 1: refused",
         .message = "Linux-User konnte nicht angelegt werden"},
        {.name = "chpasswd",
         .failing = {"chpasswd"},
         .blockedPath = nullptr,
         .calls = {useradd(), {"chpasswd"}},
         .error = "chpasswd: exit status 1: refused",
         .message = "Passwort konnte nicht gesetzt werden"},
        {.name = "line break in the password",
         .password = "secret\nroot:x",
         .blockedPath = nullptr,
         .calls = {useradd()},
         .error = "user name and password must not contain line breaks",
         .message = "Passwort konnte nicht gesetzt werden"},
        {.name = "home",
         .blockedPath = "subscriptions/987650",
         .calls = {useradd(), {"chpasswd"}},
         .error = "mkdir " + home() + ": Not a directory",
         .message = "Home konnte nicht erstellt werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a plain file where the later ones need a folder, so each case
        // starts with neither.
        std::filesystem::remove_all(paths().subscriptions);
        // A file standing in the folder's place stops its creation even for root, whom permission
        // bits would not hold back.
        if (c.blockedPath != nullptr) dir.write(c.blockedPath, "not a directory");
        exec::RecordingRunner recorder;
        // Programs without an answer of their own succeed, so a case names just the one that is to
        // fail.
        if (!c.failing.empty()) recorder.answer(c.failing, refused);
        auto account = setUpMasterFTPAccount(accountSub, c.password, paths());
        ASSERT_FALSE(account);
        EXPECT_EQ(account.error().status, 500);
        EXPECT_EQ(account.error().error, c.error);
        EXPECT_EQ(account.error().message, c.message);
        EXPECT_EQ(recorder.calls(), c.calls);
    }
}

}  // namespace
}  // namespace tamrel::ftp
