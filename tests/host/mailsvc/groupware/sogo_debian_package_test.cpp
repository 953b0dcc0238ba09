// SOGo's installation on a host where no upstream repository is configured: Debian's own sogo
// package, found by the real apt-cache in the host's package lists, is installed through the
// sandbox's recording apt-get; no source list or keyring of another repository is written.
// Debian's sogo-tool, installed on the test host, lies under a layer until the package run is
// under way, then comes back as the package would bring it.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mailsvc/groupware/sogo_install.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* aptLog = "/run/sandbox/apt-get.log";
constexpr const char* aptHang = "/run/sandbox/apt-get.hang";
constexpr const char* aptFail = "/run/sandbox/apt-get.fail";
const std::string installLine =
    "install -y --no-install-recommends sogo sogo-common memcached postgresql";

std::vector<std::string> aptCalls() {
    std::vector<std::string> calls;
    std::istringstream in(fileText(aptLog));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line.substr(line.find('\t') + 1));
    return calls;
}

// Debian's sogo-tool off the search path, as on a host without SOGo.
void hideSOGoTool() {
    shell(
        "mkdir -p /tmp/sogo-sbin/upper /tmp/sogo-sbin/work && rm -rf /tmp/sogo-sbin/upper/* && "
        "mount -t overlay sogo-sbin -o "
        "lowerdir=/usr/sbin,upperdir=/tmp/sogo-sbin/upper,workdir=/tmp/sogo-sbin/work /usr/sbin "
        "&& rm /usr/sbin/sogo-tool");
}

class SOGoDebianPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(stdfs::exists("/usr/sbin/sogo-tool")) << "the test host has Debian's SOGo";
        for (const char* name :
             {"TAMREL_SOGO_REPO_SERVER", "TAMREL_SOGO_KEYSERVER", "TAMREL_SOGO_KEY_FINGERPRINT"}) {
            ::unsetenv(name);
        }
    }
    void SetUp() override {
        hideSOGoTool();
        shell(std::string("rm -f ") + aptLog);
        calls = systemctlCalls().size();
    }
    void TearDown() override {
        runShell("umount -l /usr/sbin");
        shell(std::string("rm -f ") + aptHang + " " + aptFail);
    }

    void expectNoOtherRepository() {
        EXPECT_FALSE(stdfs::exists(mailsvc::groupware::sogoAptSource()));
        EXPECT_FALSE(stdfs::exists(mailsvc::groupware::sogoKeyring()));
    }

    size_t calls = 0;
};

TEST_F(SOGoDebianPackage, InstallsTheReleasesOwnPackageAndLeavesTheDaemonStopped) {
    ASSERT_TRUE(fs::writeFileAtomic(aptHang, "sogo\n", 0644));
    Result<void> installed;
    std::jthread install([&] { installed = mailsvc::groupware::ensureSOGo({}); });
    const bool running = wait::until(120s, [] { return !aptCalls().empty(); });
    // The package run is under way: its files arrive, then it ends.
    shell("umount -l /usr/sbin");
    shell(std::string("rm ") + aptHang);
    install.join();
    ASSERT_TRUE(running);

    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_THAT(aptCalls(), ElementsAre(installLine)) << "Debian has a candidate: no update";
    EXPECT_THAT(callsSince(calls), ElementsAre("stop sogo", "disable sogo"));
    expectNoOtherRepository();
}

TEST_F(SOGoDebianPackage, AFailedPackageRunIsAnsweredAndStartsNothing) {
    ASSERT_TRUE(fs::writeFileAtomic(aptFail, "sogo\n", 0644));
    Result<void> installed = mailsvc::groupware::ensureSOGo({});
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error().text(), HasSubstr("apt-get install sogo: "));
    EXPECT_THAT(installed.error().text(), HasSubstr("Unable to locate package sogo"));
    EXPECT_THAT(aptCalls(), ElementsAre(installLine));
    EXPECT_THAT(callsSince(calls), IsEmpty());
    expectNoOtherRepository();
}

}  // namespace
}  // namespace tamrel::test
