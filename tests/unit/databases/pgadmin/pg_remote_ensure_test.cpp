/*
 * Runs ensurePgRemoteAccess on a temporary cluster and checks the commands, the outcome and what
 * became of pg_hba.conf, down to its inode, mode and owner. The drop-in and pg_hba.conf come
 * first, then the firewall rule, then the service. A table covers success and a failing service,
 * after which the files go back and the service is called again. Separate tests cover a linked
 * pg_hba.conf and a root without a cluster, where no command runs.
 */
#include "databases/pgadmin/pg_remote_ensure.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::databases {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using test::fileText;

const std::vector<std::string> listInput = {"nft", "list", "chain", "inet", "filter", "input"};
// The quotes around the comment belong to the argument: nft parses the joined arguments, and the
// comment is a string in its grammar.
const std::vector<std::string> addRule = {
    "nft",   "add",  "rule",   "inet",        "filter",
    "input", "ip",   "saddr",  "203.0.113.7", "tcp",
    "dport", "5432", "accept", "comment",     "\"tamrel-pg-remote\""};
// A listing with the rule already in it, so listInput is not followed by addRule.
const std::string listedRule =
    "table inet filter {\n\tchain input {\n\t\tip saddr 203.0.113.7 tcp dport 5432 accept "
    "comment \"tamrel-pg-remote\"\n\t}\n}\n";

const std::string ownHba = "local all all peer\n";
// The old bytes stay in front, then come an empty line and the new entry; /32 limits it to the one
// address.
const std::string appendedHba =
    ownHba + "\nhost\tall\tall\t203.0.113.7/32\tscram-sha-256\t# tamrel-remote-access\n";
// Expected when the call itself created the drop-in; one that was there before leads to reload.
const std::vector<std::string> restart = {"systemctl", "restart", "postgresql"};
const std::vector<std::string> reload = {"systemctl", "reload", "postgresql"};

struct Case {
    // Ends the test's name, so it must be unique and made of letters and digits.
    const char* name;
    bool dropInThere;
    std::string hbaBefore;
    std::string listing;
    // Goes to every systemctl call of the row, so in the failing rows the second call, after the
    // files were put back, fails too.
    int serviceExit;
    Calls calls;
    int status;
    bool restarted;
    bool dropInAfter;
    std::string hbaAfter;
};

// What a rewrite of a file could change besides its bytes. The inode tells a file left alone from
// one replaced by a new file of the same name.
struct FileAttributes {
    ino_t inode;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool operator==(const FileAttributes&) const = default;
};

FileAttributes attributesOf(const std::filesystem::path& path) {
    // lstat describes a link itself and not its target, so a file replaced by a link would show up
    // as a difference.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_ino, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

class PgRemoteEnsure : public ::testing::TestWithParam<Case> {};

// pg_hba.conf belongs to the cluster's user, 0640: a written one keeps that, a failed reload or
// restart puts the old bytes back, and one that names the address already is not rewritten.
TEST_P(PgRemoteEnsure, RunsTheExpectedCommands) {
    const Case& c = GetParam();
    test::TempDir root;
    const std::filesystem::path conf = std::filesystem::path(root.path()) / "15" / "main";
    std::filesystem::create_directories(conf / "conf.d");
    std::ofstream(conf / "postgresql.conf") << "";
    const std::filesystem::path hbaPath = conf / "pg_hba.conf";
    std::ofstream(hbaPath) << c.hbaBefore;
    ::chmod(hbaPath.c_str(), 0640);
    // Only root may give a file away, so the foreign owner is tried in a root run; otherwise the
    // file keeps the test's own user and group.
    if (::geteuid() == 0) ::chown(hbaPath.c_str(), 1234, 2345);
    // Has to come after chmod and chown, as it is the state the call must preserve.
    const FileAttributes before = attributesOf(hbaPath);
    if (c.dropInThere) std::ofstream(conf / "conf.d" / "tamrel-remote.conf") << "x";

    exec::RecordingRunner recorder;
    recorder.answer(listInput, exec::RunResult{.exitCode = 0, .out = c.listing});
    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = c.serviceExit, .out = "failed\n"});

    PgRemoteAccessOutcome outcome =
        ensurePgRemoteAccess({.address = "203.0.113.7", .confRoot = root.path()}, {});

    EXPECT_EQ(recorder.calls(), c.calls);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.restarted, c.restarted);
    EXPECT_EQ(std::filesystem::exists(conf / "conf.d" / "tamrel-remote.conf"), c.dropInAfter);
    EXPECT_EQ(fileText(hbaPath.string()), c.hbaAfter);
    FileAttributes after = attributesOf(hbaPath);
    // The inode may differ where the line was added, or where a failure put the old bytes back. In
    // AddressThereLeavesTheFileAlone the text is the same and the status 200, so the inode is
    // compared as well and a needless rewrite would fail.
    if (c.hbaAfter != c.hbaBefore || c.status != 200) {
        after.inode = before.inode;  // rewritten aside, or put back aside
    }
    EXPECT_EQ(after, before);
}

// Take FailedRestartPutsBothFilesBackAndRestartsAgain: the drop-in is new, so restart is called
// and fails with 1. The drop-in is removed and the old pg_hba.conf put back, then the second
// restart lets the server start with the old files. In the reload row the drop-in was there
// before, so it stays.
INSTANTIATE_TEST_SUITE_P(
    Table, PgRemoteEnsure,
    ::testing::Values(
        Case{"NewDropInRestarts", false, ownHba, "", 0, Calls{listInput, addRule, restart}, 200,
             true, true, appendedHba},
        Case{"ListedRuleAndDropInReload", true, ownHba, listedRule, 0, Calls{listInput, reload},
             200, false, true, appendedHba},
        Case{"AddressThereLeavesTheFileAlone", true, "# host all all 203.0.113.7/32 md5\n",
             listedRule, 0, Calls{listInput, reload}, 200, false, true,
             "# host all all 203.0.113.7/32 md5\n"},
        Case{"FailedRestartPutsBothFilesBackAndRestartsAgain", false, ownHba, listedRule, 1,
             Calls{listInput, restart, restart}, 500, false, false, ownHba},
        Case{"FailedReloadPutsTheLineBackAndKeepsTheOperatorsDropIn", true, ownHba, listedRule, 1,
             Calls{listInput, reload, reload}, 500, false, true, ownHba}),
    [](const auto& info) { return std::string(info.param.name); });

// The cluster's user owns the directory and could put a link there to have root append the line
// to another file, or copy that file into one it can read.
TEST(PgRemoteEnsureRefusal, LinkedHbaIsNeitherReadNorWritten) {
    test::TempDir root;
    const std::string conf = root / "15/main";
    root.write("15/main/postgresql.conf", "");
    // Stands for a file outside the cluster's directory that root can read; its text must be the
    // same afterwards.
    const std::string outside = root.write("shadow", "root:secret\n");
    std::filesystem::create_symlink(outside, conf + "/pg_hba.conf");
    exec::RecordingRunner recorder;

    PgRemoteAccessOutcome outcome =
        ensurePgRemoteAccess({.address = "203.0.113.7", .confRoot = root.path()}, {});

    EXPECT_EQ(outcome.status, 500);
    EXPECT_EQ(outcome.message, "pg_hba.conf nicht lesbar");
    // The refusal comes before the firewall is even listed, so no port is opened and the service
    // is not touched.
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(fileText(outside), "root:secret\n");
    // The link stays as it was found, neither removed nor replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(conf + "/pg_hba.conf"));
    // The drop-in this call wrote went again.
    EXPECT_FALSE(std::filesystem::exists(conf + "/conf.d/tamrel-remote.conf"));
}

// An empty root ends the call at the search for the cluster, before the firewall or the service.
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
