// The background prune, driven by a fake restic first on PATH that records its calls, can be
// held at a gate, and answers each prune with the output and exit status a test gives it.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/ftp_host_lock.hpp"
#include "backup/repo_state.hpp"
#include "core/background/background_threads.hpp"
#include "core/fs/read_file.hpp"
#include "core/wait/wait_until.hpp"
#include "support/agent_process.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/stdout_capture.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Records every call in $FAKE/calls. A prune waits for a line on the FIFO $FAKE/gate when there
// is one, then prints $FAKE/prune<N>.out and exits with $FAKE/prune<N>.rc (N counts the prunes;
// no files: silent success). "repair index" fails when $FAKE/repair-fails exists. It says it is
// a release that waits for locks itself, so the prune's arguments are those of that form.
constexpr const char* fakeRestic = R"script(#!/bin/bash
if [[ $1 == version ]]; then
    echo "restic 0.16.4 compiled with go1.21.6 on linux/amd64"
    exit 0
fi
echo "$*" >>"$FAKE/calls"
case $1 in
prune)
    n=$(grep -c '^prune' "$FAKE/calls")
    if [[ -p $FAKE/gate ]]; then read -r _ <"$FAKE/gate"; fi
    if [[ -e $FAKE/prune$n.out ]]; then cat "$FAKE/prune$n.out"; fi
    exit "$(cat "$FAKE/prune$n.rc" 2>/dev/null || echo 0)"
    ;;
repair)
    if [[ -e $FAKE/repair-fails ]]; then
        echo "pack 9f8e: unreadable"
        exit 1
    fi
    ;;
esac
exit 0
)script";

class PruneTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static test::TempDir bin;
        std::string file = bin / "restic";
        std::ofstream(file) << fakeRestic;
        std::filesystem::permissions(file, std::filesystem::perms(0755));
        std::string path = bin.path() + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
    }

    void SetUp() override { cfg_.backupLocalPath = local_.path(); }

    // A repository of its own for every call.
    ResticEnv newRepo() {
        return {"PATH=" + std::string(std::getenv("PATH")), "FAKE=" + fake_.path(),
                "RESTIC_REPOSITORY=/var/backups/tamrel/" + std::to_string(++repos_),
                "RESTIC_PASSWORD=pw"};
    }

    std::string stamp(const ResticEnv& env) const {
        return pruneStampFile(pruneStateDir(cfg_), *repoKey(env));
    }
    std::string errorFile(const ResticEnv& env) const {
        return pruneErrorFile(pruneStateDir(cfg_), *repoKey(env));
    }

    void answerPrune(int n, const std::string& output, int rc) const {
        fake_.write("prune" + std::to_string(n) + ".out", output);
        fake_.write("prune" + std::to_string(n) + ".rc", std::to_string(rc));
    }

    void makeGate() const { ASSERT_EQ(::mkfifo((fake_ / "gate").c_str(), 0600), 0); }
    // Lets a prune held at the gate go on once it has got there.
    void openGate() const {
        int fd = -1;
        ASSERT_TRUE(wait::until(60s, [&] {
            fd = ::open((fake_ / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        })) << "no prune reached the gate";
        EXPECT_EQ(::write(fd, "go\n", 3), 3);
        ::close(fd);
    }

    std::string calls() const { return fs::readFile(fake_ / "calls").value_or(""); }

    test::TempDir local_;
    test::TempDir fake_;
    Config cfg_;
    BackupHandler handler_{.cfg = &cfg_, .times = {.ftpSlotWait = 60s}};
    // Process-wide: a prune of an earlier test may still hold its key in flight.
    static inline int repos_ = 0;
};

TEST_F(PruneTest, TwoBackupsTogetherStartOnePruneThatClearsTheOldError) {
    ResticEnv env = newRepo();
    std::filesystem::create_directories(pruneStateDir(cfg_));
    std::ofstream(errorFile(env)) << "async prune failed: earlier";
    makeGate();
    handler_.maybePrune(env, "");
    handler_.maybePrune(env, "");
    openGate();
    ASSERT_TRUE(wait::forPath(stamp(env), 60s));
    EXPECT_TRUE(wait::forPathGone(errorFile(env), 60s));
    EXPECT_EQ(calls(), "prune --retry-lock 5m\n");
    EXPECT_EQ(handler_.takePendingPruneError(env), "");

    // A fresh stamp: the next backup starts nothing.
    handler_.maybePrune(env, "");
    EXPECT_EQ(calls(), "prune --retry-lock 5m\n");
}

TEST_F(PruneTest, FailureIsKeptCutShortAndReportedOnce) {
    ResticEnv env = newRepo();
    std::string said(1000, 'x');
    answerPrune(1, "\n" + said + "\n", 1);
    handler_.maybePrune(env, "");
    ASSERT_TRUE(wait::forPath(errorFile(env), 60s));

    std::string stored = fs::readFile(errorFile(env)).value();
    EXPECT_EQ(stored, ("async prune failed: exit status 1: " + said).substr(0, 800));
    struct stat st {};
    ASSERT_EQ(::stat(errorFile(env).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(::stat(pruneStateDir(cfg_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(stamp(env))) << "the prune stays due";

    EXPECT_EQ(handler_.takePendingPruneError(env), stored);
    EXPECT_EQ(handler_.takePendingPruneError(env), "");
}

TEST_F(PruneTest, IndexErrorIsRepairedOnceAndThePruneRetriedOnce) {
    const std::string indexError = "Fatal: pack 1a2b: does not match calculated size";
    const std::string plain = "prune --retry-lock 5m\n";
    const std::string repair = "repair index --retry-lock 5m\n";
    struct Case {
        const char* name;
        bool repairFails;
        bool secondFails;
        std::string calls;
        std::string error;  // empty: the prune succeeded
    } cases[] = {
        {"repaired", false, false, plain + repair + plain, ""},
        {"repair fails", true, false, plain + repair,
         "async prune failed: exit status 1: " + indexError},
        {"retry fails", false, true, plain + repair + plain,
         "async prune failed: exit status 1: still broken: does not match calculated size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.write("calls", "");
        std::filesystem::remove(fake_ / "repair-fails");
        answerPrune(1, indexError, 1);
        answerPrune(2, c.secondFails ? "still broken: does not match calculated size" : "",
                    c.secondFails ? 1 : 0);
        if (c.repairFails) fake_.write("repair-fails", "");
        ResticEnv env = newRepo();
        handler_.maybePrune(env, "");
        if (c.error.empty()) {
            ASSERT_TRUE(wait::forPath(stamp(env), 60s));
        } else {
            ASSERT_TRUE(wait::forPath(errorFile(env), 60s));
            EXPECT_EQ(fs::readFile(errorFile(env)).value(), c.error);
        }
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(PruneTest, TheAgentsStopEndsARunningPrune) {
    ResticEnv env = newRepo();
    makeGate();
    handler_.maybePrune(env, "");
    ASSERT_TRUE(wait::until(60s, [&] { return !calls().empty(); }));
    EXPECT_THAT(background::running(), ::testing::Contains("restic prune"));
    // Held at the gate until the stop ends it: stopAll returns only once the prune has.
    background::stopAll();
    EXPECT_THAT(background::running(), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(stamp(env)));
    EXPECT_FALSE(std::filesystem::exists(errorFile(env))) << "a stopped prune is no failure";
    // The repository is free for the next prune.
    std::filesystem::remove(fake_ / "gate");
    handler_.maybePrune(env, "");
    EXPECT_TRUE(wait::forPath(stamp(env), 60s));
}

TEST_F(PruneTest, FtpPruneHoldsTheHostSlotAndWaitsForIt) {
    const std::string host = "ftp-prune.example.test";
    ::unsetenv("BACKUP_PRUNE_MAX_REPACK");

    // A holder of the host keeps the prune from running; it gives up after its wait.
    {
        auto held = acquireFTPHostLock({}, host);
        ASSERT_TRUE(held);
        BackupHandler impatient{.cfg = &cfg_, .times = {.ftpSlotWait = 100ms}};
        test::StdoutCapture out;
        ResticEnv env = newRepo();
        impatient.maybePrune(env, host);
        EXPECT_TRUE(wait::until(60s, [&] {
            return out.text().find("periodic prune: could not acquire FTP host lock") !=
                   std::string::npos;
        }));
        out.restore();
        EXPECT_EQ(calls(), "");
        EXPECT_FALSE(std::filesystem::exists(stamp(env)));
        EXPECT_FALSE(std::filesystem::exists(errorFile(env)));
    }

    // With the slot free the prune takes it, with the repack limit of FTP targets.
    makeGate();
    ResticEnv env = newRepo();
    handler_.maybePrune(env, host);
    ASSERT_TRUE(wait::until(60s, [&] { return !calls().empty(); }));
    EXPECT_EQ(calls(), "prune --retry-lock 5m --max-repack-size 64M\n");
    auto busy = acquireFTPHostLock({}, host, 50ms);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(),
              "ftp host \"ftp-prune.example.test\" busy: waited 50ms for a free connection slot");
    openGate();
    ASSERT_TRUE(wait::forPath(stamp(env), 60s));
    EXPECT_TRUE(acquireFTPHostLock({}, host, 60s)) << "the prune gives the slot back";
}

// The agent's own restic for the stop test: a backup that saved nothing, an empty listing, and a
// prune that runs until it is ended, noting a SIGTERM in /run/prune-stop/terminated.
constexpr const char* prunerRestic = R"script(#!/bin/bash
case $1 in
version) echo "restic 0.14.0 compiled with go1.19.8 on linux/amd64" ;;
backup) echo '{"message_type":"summary","snapshot_id":"0123abcd"}' ;;
snapshots) echo '[]' ;;
prune)
    trap 'echo stopped >/run/prune-stop/terminated; exit 143' TERM
    touch /run/prune-stop/pruning
    sleep infinity &
    wait $!
    ;;
esac
exit 0
)script";

// SIGTERM while a prune runs: the agent ends the prune's restic before it says it has stopped.
TEST(PruneAtAgentStop, TheAgentsStopEndsTheRunningPruneFirst) {
    std::filesystem::create_directories("/run/prune-stop/bin");
    std::ofstream("/run/prune-stop/bin/restic") << prunerRestic;
    std::filesystem::permissions("/run/prune-stop/bin/restic", std::filesystem::perms(0755));
    test::shell(
        "useradd -M -d /var/www/customers/pruner pruner && "
        "mkdir -p /var/www/customers/pruner/public_html");
    test::AgentProcess agent;
    test::AgentOptions options;
    options.env["PATH"] = "/run/prune-stop/bin:" + std::string(std::getenv("PATH"));
    options.env["BACKUP_LOCAL_PATH"] = "/var/backups/prune-stop";
    ASSERT_TRUE(agent.start(options));
    test::HttpClient client(agent.baseUrl(), agent.token());

    test::HttpResponse run = client.post("/api/v1/backup/run", {{"scope", "web"},
                                                                {"target", "local"},
                                                                {"customer_id", 5},
                                                                {"restic_password", "pw"},
                                                                {"usernames", {"pruner"}}});
    ASSERT_EQ(run.status, 200) << run.body;
    ASSERT_TRUE(wait::forPath("/run/prune-stop/pruning", 60s)) << agent.output();

    ASSERT_TRUE(agent.signal(SIGTERM));
    ASSERT_EQ(agent.waitExit(), 0) << agent.output();
    EXPECT_TRUE(agent.waitForLog("agent stopped gracefully", 0ms));
    EXPECT_EQ(fs::readFile("/run/prune-stop/terminated").value_or(""), "stopped\n");
}

}  // namespace
}  // namespace tamrel::backup
