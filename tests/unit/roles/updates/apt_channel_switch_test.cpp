// Switching the panel's package channel under the recording runner: the source list written, the
// index refresh, the version align started only for a differing top version, and each failure.
#include "roles/updates/apt_channel_switch.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::roles {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// These argument lists serve both as keys for the canned answers and as the expected calls, so
// they must match the commands word for word.
const Args refresh = {"apt-get", "update", "-qq"};
const Args madison = {"apt-cache", "madison", "tamrel-sitedesk"};
const Args installedQuery = {"dpkg-query", "-W", "-f=${Version}", "--", "tamrel-sitedesk"};

// A host with a repository address and a key file but no source list yet. The list is only a path,
// so a test that needs an earlier list writes it itself.
struct ChannelHost {
    // Declared before files, because the constructor builds the paths in files from this
    // directory.
    test::TempDir dir;
    Config cfg;
    PanelSourceFiles files;
    ChannelHost() {
        cfg.panelRepositoryURL = "https://repo.example.test/debian";
        files = {.list = dir / "tamrel.list", .defaultKey = dir.write("tamrel.asc", "key\n")};
    }
};

// Covers the whole path of a switch: write the list, refresh the index, ask for the top and the
// installed version, and launch the align only if they differ.
TEST(AptChannelSwitch, AlignsOnlyToADifferentTopVersion) {
    struct Case {
        const char* name;
        const char* installed;
        bool launchFails;
        // The version the launch callback received, or nullopt where it must not be called at all.
        std::optional<std::string> launched;
        bool aligning;
        const char* message;
    };
    // With 1.4.0 installed and 1.10.0 on top, the align is launched and named in the message. A
    // failing launch still leaves the switch successful, only with aligning false and the plain
    // message. An empty installed version means there is nothing to align.
    const Case cases[] = {
        {"newer top", "1.4.0", false, "1.10.0", true,
         "Kanal auf testing (trixie) umgestellt — Version wird auf 1.10.0 angepasst"},
        {"same version", "1.10.0", false, std::nullopt, false,
         "Kanal auf testing (trixie) umgestellt"},
        {"not installed", "", false, std::nullopt, false, "Kanal auf testing (trixie) umgestellt"},
        {"launch fails", "1.4.0", true, "1.10.0", false, "Kanal auf testing (trixie) umgestellt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelHost host;
        exec::RecordingRunner recorder;
        // The higher version stands second, and as text "1.9.3" would sort after "1.10.0". Getting
        // 1.10.0 therefore shows that neither row order nor text order decides.
        recorder.answer(madison,
                        exec::RunResult{.exitCode = 0,
                                        .out = "tamrel-sitedesk | 1.9.3 | https://r x\n"
                                               "tamrel-sitedesk | 1.10.0 | https://r x\n"});
        recorder.answer(installedQuery, exec::RunResult{.exitCode = 0, .out = c.installed});
        std::optional<std::string> launched;
        // Notes the version before it fails, so the "launch fails" row can still prove that the
        // launch was tried.
        auto launch = [&](std::string_view version) -> Result<void> {
            launched = std::string(version);
            if (c.launchFails) return fail("systemd-run: exit status 1");
            return {};
        };

        auto switched = switchAptChannel(host.cfg, "testing", host.files, launch);
        ASSERT_TRUE(switched) << switched.error().error;
        // The order counts: the refresh has to come before madison, which otherwise would answer
        // from the old channel's index.
        EXPECT_EQ(recorder.calls(), (Calls{refresh, madison, installedQuery}));
        EXPECT_EQ(launched, c.launched);
        const std::string source = "deb [signed-by=" + host.files.defaultKey +
                                   "] https://repo.example.test/debian trixie testing";
        EXPECT_EQ(fs::readFile(host.files.list).value_or(""), source + "\n");
        EXPECT_EQ(dumpJson(toJson(switched->answer)),
                  R"({"channel":"testing","codename":"trixie","source":")" + source +
                      R"(","aligning":)" + (c.aligning ? "true" : "false") +
                      R"(,"target_version":"1.10.0"})");
        EXPECT_EQ(switched->message, c.message);
    }
}

// The earlier list names its own key, and that path survives the switch although a default key
// exists. Address, codename and component are all replaced.
TEST(AptChannelSwitch, KeepsTheKeyTheListNames) {
    ChannelHost host;
    const std::string own = host.dir.write("own.gpg", "key\n");
    host.dir.write("tamrel.list",
                   "deb [signed-by=" + own + "] https://old.example.test x stable\n");
    exec::RecordingRunner recorder;
    auto switched = switchAptChannel(host.cfg, "stable", host.files);
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->answer.Source,
              "deb [signed-by=" + own + "] https://repo.example.test/debian trixie stable");
    // No madison answer was set, so there is no top version: the target stays empty and nothing is
    // aligned.
    EXPECT_EQ(switched->answer.TargetVersion, "");
    EXPECT_FALSE(switched->answer.Aligning);
}

TEST(AptChannelSwitch, FailingWriteOrRefresh) {
    {
        ChannelHost host;
        // The parent directory does not exist, so the write fails. It is the first step, hence no
        // command may have run.
        host.files.list = host.dir / "missing/tamrel.list";
        exec::RecordingRunner recorder;
        auto switched = switchAptChannel(host.cfg, "stable", host.files);
        ASSERT_FALSE(switched);
        EXPECT_EQ(switched.error().status, 500);
        EXPECT_EQ(switched.error().message, "sources.list konnte nicht geschrieben werden");
        EXPECT_TRUE(recorder.calls().empty());
    }
    ChannelHost host;
    exec::RecordingRunner recorder;
    // apt's error text reaches the caller without its line break, and the run stops here: neither
    // version query follows.
    recorder.answer(refresh, exec::RunResult{.exitCode = 100, .err = "E: NO_PUBKEY 1234\n"});
    auto switched = switchAptChannel(host.cfg, "stable", host.files);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().status, 500);
    EXPECT_EQ(switched.error().error, "E: NO_PUBKEY 1234");
    EXPECT_EQ(switched.error().message, "apt-Index-Aktualisierung fehlgeschlagen");
    EXPECT_EQ(recorder.calls(), (Calls{refresh}));
    EXPECT_TRUE(fs::readFile(host.files.list));  // the new list stays
}

}  // namespace
}  // namespace tamrel::roles
