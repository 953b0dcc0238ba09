// wp-cli and the imapsync script as the agent ships them, with no setting: the pinned addresses
// are served by a local HTTPS origin that the sandbox's name table gives the pinned host, so the
// shipped address itself is fetched. A file that is not the pinned one is refused and nothing is
// installed; the same address's file installs once the digest setting names that file's digest,
// as the stand-ins served here are not the pinned files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "mail/imports/imapsync_pin.hpp"
#include "roles/imapsync_install.hpp"
#include "roles/tool_settings.hpp"
#include "roles/wpcli_install.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The addresses and digests the agent ships: a fixed commit of each project's repository.
constexpr std::string_view pinnedHost = "https://raw.githubusercontent.com";
const std::string pinnedWpCliUrl =
    "https://raw.githubusercontent.com/wp-cli/builds/12e96c39c8f4b4a3fa719da24dcaac631c13854f/"
    "phar/wp-cli.phar";
const std::string pinnedWpCliSha256 =
    "4c6a93cecae7f499ca481fa7a6d6d4299c8b93214e5e5308e26770dbfd3631df";
const std::string pinnedImapsyncUrl =
    "https://raw.githubusercontent.com/imapsync/imapsync/"
    "023535075cbfb4b364fee419330a1910cd57ec95/imapsync";
const std::string pinnedImapsyncSha256 =
    "225aee11da6e9d4cad90421a9a7b3e895d16d2c414ea8def415ada7226e90662";
const std::string originDir = "/tmp/pinned-origin";
const std::string imapsyncProgram(mail::kImapsyncProgram);

// Stand-ins for the two programs; neither is the pinned file.
const std::string wpCliFile = "#!/bin/sh\necho 'WP-CLI 2.10.0'\n";
const std::string imapsyncFile = "#!/bin/sh\necho imapsync\n";

// The files the agent left in `dir` while writing a download, which a refusal must not leave.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : stdfs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.find(".tamrel-new-") != std::string::npos) found.push_back(name);
    }
    return found;
}

class PinnedTools : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // imapsync installs into /usr/bin, read-only in the sandbox: a writable layer over it,
        // with the sandbox's systemctl bound in again.
        shell(
            "mkdir -p /tmp/usr-bin/up /tmp/usr-bin/work && "
            "mount -t overlay usr-bin -o lowerdir=/usr/bin,upperdir=/tmp/usr-bin/up,"
            "workdir=/tmp/usr-bin/work /usr/bin && "
            "mount --bind /run/sandbox/bin/systemctl /usr/bin/systemctl");
        shell("rm -f /usr/local/bin/wp " + imapsyncProgram);
        ::setenv("AGENT_TOKEN", "pinned-tools-test", 1);
        auto loaded = loadConfig();
        ASSERT_TRUE(loaded) << loaded.error().text();
        cfg = *loaded;
        serve(pinnedWpCliUrl, wpCliFile);
        serve(pinnedImapsyncUrl, imapsyncFile);
        serveHttpsOrigin(originDir, {.name = "raw.githubusercontent.com", .port = 443});
    }

    // Lays `content` in the origin's tree where the pinned `url` finds it.
    static void serve(const std::string& url, const std::string& content) {
        const std::string path = originDir + url.substr(pinnedHost.size());
        stdfs::create_directories(stdfs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    static inline Config cfg;
};

TEST_F(PinnedTools, WpCliComesFromThePinnedCommitOnlyWithThePinnedDigest) {
    const roles::InstallLimits limits = roles::toolSettings().install;
    {
        StdoutCapture logs;
        roles::installWPCLI(cfg);
        logs.restore();
        EXPECT_THAT(logs.text(), HasSubstr("failed to download wp-cli"));
        EXPECT_THAT(logs.text(), HasSubstr("sha256 mismatch for " + pinnedWpCliUrl + ": got " +
                                           sha256Hex(wpCliFile) + ", want " + pinnedWpCliSha256));
    }
    EXPECT_FALSE(stdfs::exists("/usr/local/bin/wp"));
    EXPECT_THAT(leftovers("/usr/local/bin"), IsEmpty());

    // The same address with the digest of the file it serves: installed and answering.
    roles::ToolSources matching = roles::toolSettings().tools;
    matching.wpCliSha256 = sha256Hex(wpCliFile);
    {
        StdoutCapture logs;
        roles::installWPCLI(matching, limits);
        logs.restore();
        EXPECT_THAT(logs.text(), HasSubstr(R"("msg":"wp-cli installed globally")"));
        EXPECT_THAT(logs.text(), HasSubstr(R"("version":"WP-CLI 2.10.0")"));
    }
    EXPECT_EQ(fileText("/usr/local/bin/wp"), wpCliFile);
    EXPECT_EQ(modeOf("/usr/local/bin/wp"), 0755);
}

TEST_F(PinnedTools, ImapsyncComesFromThePinnedRevisionOnlyWithThePinnedDigest) {
    {
        StdoutCapture logs;
        roles::installImapsync(cfg);
        logs.restore();
        EXPECT_THAT(logs.text(), HasSubstr("imapsync install failed (non-fatal)"));
        EXPECT_THAT(logs.text(),
                    HasSubstr("sha256 mismatch for " + pinnedImapsyncUrl + ": got " +
                              sha256Hex(imapsyncFile) + ", want " + pinnedImapsyncSha256));
    }
    EXPECT_FALSE(stdfs::exists(imapsyncProgram));
    EXPECT_THAT(leftovers("/usr/bin"), IsEmpty());

    Config matching = cfg;
    matching.imapsyncSha256 = sha256Hex(imapsyncFile);
    {
        StdoutCapture logs;
        roles::installImapsync(matching);
        logs.restore();
        EXPECT_THAT(logs.text(), HasSubstr(R"("msg":"imapsync installed")"));
    }
    EXPECT_EQ(fileText(imapsyncProgram), imapsyncFile);
    EXPECT_EQ(modeOf(imapsyncProgram), 0755);
}

}  // namespace
}  // namespace tamrel::test
