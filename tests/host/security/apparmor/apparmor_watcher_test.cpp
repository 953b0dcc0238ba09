// The AppArmor denial watcher over the sandbox's journalctl, which passes on the kernel's lines a
// test writes into a FIFO, with the AppArmor kernel list on a tmpfs (tests/sandbox/bin). The
// watcher's clock and waits are parameters, so bursts and back-off need no real minutes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/background/background_threads.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/json/json.hpp"
#include "core/text/rfc3339.hpp"
#include "core/wait/wait_until.hpp"
#include "security/apparmor/apparmor_denials.hpp"
#include "security/apparmor/apparmor_mode.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "security/apparmor/apparmor_watcher.hpp"
#include "sites/accounts/apparmor_profile.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using namespace security::apparmor;
using ::testing::HasSubstr;

constexpr const char* followFifo = "/run/sandbox/journalctl.follow";
const std::vector<std::string> customers = {"alice", "bob"};

std::string denied(const std::string& profile, const std::string& operation,
                   const std::string& name) {
    std::string line = R"(audit: type=1400 apparmor="DENIED" operation=")" + operation +
                       R"(" profile=")" + profile + "\"";
    if (!name.empty()) line += R"( name=")" + name + "\"";
    return line + R"( pid=4711 comm="php-fpm8.2")";
}

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::system_clock::time_point base =
        std::chrono::system_clock::from_time_t(1'800'000'000);
    std::atomic<long> seconds{0};
    AppArmorWatcherTiming timing() {
        AppArmorWatcherTiming t;
        t.now = [this] { return base + std::chrono::seconds(seconds.load()); };
        return t;
    }
    std::string text() const {
        struct timespec at {};
        at.tv_sec = 1'800'000'000 + seconds.load();
        return text::rfc3339Local(at);
    }
};

// Runs one watcher pass over `write`'s lines: the pass's journalctl reads them from the FIFO
// and ends when the test closes it.
void runPass(const AppArmorWatcherTiming& timing, const std::function<void()>& onRevert,
             const std::function<void(int fd)>& write) {
    ::unlink(followFifo);
    ASSERT_EQ(::mkfifo(followFifo, 0600), 0);
    Result<void> result;
    std::thread pass([&] { result = runAppArmorWatcherPass(onRevert, timing, {}); });
    int fd = ::open(followFifo, O_WRONLY | O_CLOEXEC);  // waits for journalctl to open it
    write(fd);
    ::close(fd);
    pass.join();
    ::unlink(followFifo);
    EXPECT_TRUE(result) << result.error().text();
}

void writeLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void clearDenials() {
    ASSERT_TRUE(fs::writeFileAtomic(appArmorDenialsPath, "", 0640));
    loadAppArmorDenials();
}

std::string modeFile() {
    return fileText(sites::appArmorModePath);
}

// Every customer profile file carries the flag of `mode`.
bool profilesIn(const std::string& mode) {
    for (const std::string& user : customers) {
        if (fileText(customerProfilePath(user)).find("flags=(" + mode + ")") == std::string::npos)
            return false;
    }
    return true;
}

class AppArmorWatcher : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell("mountpoint -q /sys/kernel/security || mount -t tmpfs tmpfs /sys/kernel/security");
        shell(
            "mkdir -p /sys/kernel/security/apparmor /var/lib/tamrel && "
            ": >/sys/kernel/security/apparmor/profiles");
        for (const std::string& user : customers) {
            ASSERT_TRUE(
                fs::writeFileAtomic(customerProfilePath(user),
                                    sites::BuildAppArmorProfile(user, "/var/www/customers/" + user,
                                                                "/tmp/" + user, "8.2", "complain"),
                                    0644));
        }
    }
};

TEST_F(AppArmorWatcher, RecordsTheDenialsOfCustomerProfilesOnly) {
    clearDenials();
    FakeClock clock;
    clock.seconds = 5;
    std::string overlong = denied("tamrel-alice", "open", "/overlong/" + std::string(70000, 'x'));
    runPass(clock.timing(), nullptr, [&](int fd) {
        writeLine(fd, denied("tamrel-alice", "open", "/etc/shadow"));
        writeLine(fd, denied("tamrel-alice", "exec", ""));
        writeLine(fd, denied("/usr/sbin/mariadbd", "open", "/x"));
        writeLine(fd, denied("veltrax-old", "open", "/y"));
        writeLine(fd, R"(apparmor="ALLOWED" operation="open" profile="tamrel-alice" name="/z")");
        // A line over 64 KiB is skipped whole; the lines after it still count.
        writeLine(fd, overlong);
        writeLine(fd, denied("tamrel-bob", "mknod", "/tmp/bob/sock"));
    });
    std::vector<AppArmorDenial> recent = RecentAppArmorDenials();
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(toJson(recent[0]), (Json{{"time", clock.text()},
                                       {"profile", "tamrel-bob"},
                                       {"operation", "mknod"},
                                       {"target", "/tmp/bob/sock"}}));
    EXPECT_EQ(recent[1].Target, "");
    EXPECT_EQ(recent[2].Operation, "open");
    EXPECT_EQ(recent[2].Target, "/etc/shadow");

    std::string file = fileText(appArmorDenialsPath);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
    EXPECT_TRUE(file.starts_with(R"({"time":")" + clock.text() +
                                 R"(","profile":"tamrel-alice","operation":"open",)"
                                 R"("target":"/etc/shadow"})"
                                 "\n"))
        << file;
}

// Ten denials of one customer within the window in enforce mode revert every profile once;
// nine do not, ten spread over two customers do not, and one that left the window no longer
// counts.
TEST_F(AppArmorWatcher, BurstRevertsOnceAndThenStops) {
    ASSERT_TRUE(SetAppArmorMode("enforce"));
    FakeClock clock;
    int reverts = 0;
    auto count = [&] { ++reverts; };
    runPass(clock.timing(), count, [&](int fd) {
        for (int i = 0; i < 9; ++i) {
            writeLine(fd, denied("tamrel-alice", "open", "/a"));
            writeLine(fd, denied("tamrel-bob", "open", "/b"));
        }
    });
    EXPECT_EQ(reverts, 0);
    EXPECT_EQ(modeFile(), "enforce");

    // A new pass starts counting afresh; the first denial leaves the window before the tenth.
    runPass(clock.timing(), count, [&](int fd) {
        size_t before = RecentAppArmorDenials().size();
        writeLine(fd, denied("tamrel-alice", "open", "/a"));
        ASSERT_TRUE(wait::until(60s, [&] { return RecentAppArmorDenials().size() > before; }));
        clock.seconds += 61;
        for (int i = 0; i < 9; ++i) writeLine(fd, denied("tamrel-alice", "open", "/a"));
    });
    EXPECT_EQ(reverts, 0);
    EXPECT_TRUE(profilesIn("enforce"));

    runPass(clock.timing(), count, [&](int fd) {
        for (int i = 0; i < 25; ++i) writeLine(fd, denied("tamrel-alice", "open", "/a"));
    });
    EXPECT_EQ(reverts, 1);
    EXPECT_EQ(modeFile(), "complain");
    EXPECT_TRUE(profilesIn("complain"));
    EXPECT_THAT(fileText("/sys/kernel/security/apparmor/profiles"),
                HasSubstr("tamrel-alice (complain)"));
}

// A switch by a request and one by the watcher at the same moment: the profiles always agree
// with the mode file.
TEST_F(AppArmorWatcher, ConcurrentSwitchesLeaveProfilesAndModeFileAgreeing) {
    for (int round = 0; round < 4; ++round) {
        std::thread toEnforce([] { (void)SetAppArmorMode("enforce"); });
        std::thread toComplain([] { (void)SetAppArmorMode("complain"); });
        toEnforce.join();
        toComplain.join();
        std::string mode = modeFile();
        EXPECT_TRUE(profilesIn(mode)) << "round " << round << ", mode file " << mode;
    }
}

TEST_F(AppArmorWatcher, LoadKeepsTheNewestAndStopsAtABrokenObject) {
    auto line = [](int i) {
        return fmt::format(R"({{"time":"t{}","profile":"tamrel-alice","operation":"open",)"
                           R"("target":"/f{}"}})",
                           i, i);
    };
    std::string many;
    for (int i = 0; i < 7000; ++i) many += line(i) + "\n";
    ASSERT_TRUE(fs::writeFileAtomic(appArmorDenialsPath, many, 0640));
    loadAppArmorDenials();
    std::vector<AppArmorDenial> recent = RecentAppArmorDenials();
    ASSERT_EQ(recent.size(), 5000u);
    EXPECT_EQ(recent.front().Time, "t6999");
    EXPECT_EQ(recent.back().Time, "t2000");

    // One more drops the oldest, in memory and in the file.
    recordAppArmorDenial(std::chrono::system_clock::now(), "tamrel-bob", "open", "/new");
    recent = RecentAppArmorDenials();
    ASSERT_EQ(recent.size(), 5000u);
    EXPECT_EQ(recent.front().Profile, "tamrel-bob");
    EXPECT_EQ(recent.back().Time, "t2001");
    std::string file = fileText(appArmorDenialsPath);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 5000);
    EXPECT_TRUE(file.starts_with(line(2001) + "\n"));

    for (const std::string& third :
         {std::string("{broken\n"), std::string(R"({"time":5})"), std::string("]\n")}) {
        ASSERT_TRUE(fs::writeFileAtomic(appArmorDenialsPath,
                                        line(0) + "\n  " + line(1) + third + line(3) + "\n", 0640));
        loadAppArmorDenials();
        EXPECT_EQ(RecentAppArmorDenials().size(), 2u) << third;
    }
    ::unlink(appArmorDenialsPath);
    loadAppArmorDenials();  // a missing file changes nothing
    EXPECT_EQ(RecentAppArmorDenials().size(), 2u);
}

// journalctl failing at once: the waits double up to the cap, and the watcher keeps trying.
TEST_F(AppArmorWatcher, FailingReaderBacksOff) {
    shell("touch /run/sandbox/journalctl.follow-fail && rm -f /run/sandbox/journalctl-follow.log");
    AppArmorWatcherTiming timing;
    timing.firstWait = 1ms;
    timing.maxWait = 60ms;
    timing.longRun = 1h;
    StdoutCapture out;
    StartAppArmorDeniedWatcher(nullptr, timing);
    auto retries = [&] {
        std::vector<double> waits;
        std::string text = out.text();
        for (size_t at = 0;
             (at = text.find("journalctl exited, retrying", at)) != std::string::npos; ++at) {
            size_t line = text.rfind('\n', at);
            size_t end = text.find('\n', at);
            Json event = Json::parse(text.substr(line == std::string::npos ? 0 : line + 1,
                                                 end - (line == std::string::npos ? 0 : line + 1)));
            waits.push_back(event["retry_in"].get<double>());
        }
        return waits;
    };
    EXPECT_TRUE(wait::until(60s, [&] { return retries().size() >= 8; }));
    background::stopAll();
    out.restore();
    std::vector<double> waits = retries();
    waits.resize(8);
    EXPECT_EQ(waits, (std::vector<double>{0.002, 0.004, 0.008, 0.016, 0.032, 0.06, 0.06, 0.06}));
    EXPECT_THAT(fileText("/run/sandbox/journalctl-follow.log"),
                HasSubstr("\t-f --no-pager -n 0 -k\n"));
    shell("rm /run/sandbox/journalctl.follow-fail");
}

}  // namespace
}  // namespace tamrel::test
