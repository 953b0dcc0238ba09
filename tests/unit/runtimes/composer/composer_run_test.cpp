// Composer for a customer under the recording runner: the command run as the customer in the
// project with its own Composer home, and the project's state and refusals read from its files.
#include "runtimes/composer/composer_run.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;

// What the caller asks for. The run adds the project option behind these, so they must turn up
// unchanged and in this order.
const Args install = {"install", "--no-dev", "--no-interaction", "--optimize-autoloader"};

// GoogleTest builds a new fixture for each test, so every test starts with an empty home of its
// own and must write the project files it needs.
class ComposerRun : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    ComposerRunRequest request(std::string composer = "/opt/composer/bin/composer") const {
        return {.user = "nobody", .home = home.path(), .args = install, .composer = composer};
    }
    // The document root under the home, used both to check arguments and to check the reported
    // state.
    std::string project() const { return home / "public_html"; }

    test::TempDir home;
};

TEST_F(ComposerRun, RunsAsTheCustomerInTheProject) {
    // Without this file the run would be refused before any command was recorded.
    home.write("public_html/composer.json", "{}");
    exec::RecordingRunner recorder;
    // The newlines at both ends show that the output is trimmed on each side before it is
    // returned.
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 0, .out = "\nNothing to do.\n"});
    auto output = runComposer(request());
    ASSERT_TRUE(output) << output.error().error;
    EXPECT_EQ(*output, "Nothing to do.");

    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);  // the command, then the sweep of its scope
    // Only the end of the call is compared, which leaves the wrapper's own options out of this
    // test. The project appears twice: as the directory env changes into and as Composer's own -d
    // option.
    const Args tail = {"/usr/bin/env", "-C",       project(),          "/opt/composer/bin/composer",
                       "install",      "--no-dev", "--no-interaction", "--optimize-autoloader",
                       "-d",           project()};
    // Guards the next step: with a call shorter than the ten expected arguments, end() minus that
    // size would point before the beginning.
    ASSERT_GE(calls[0].size(), tail.size());
    EXPECT_EQ(Args(calls[0].end() - tail.size(), calls[0].end()), tail);
    EXPECT_EQ(calls[0][0], "systemd-run");
}

TEST_F(ComposerRun, RefusalsAndFailure) {
    // Missing, or a directory of that name.
    for (bool directory : {false, true}) {
        // On the second pass the name exists but is no regular file, so a mere existence check
        // would wrongly let it through.
        if (directory) std::filesystem::create_directories(home / "public_html/composer.json");
        exec::RecordingRunner recorder;
        auto output = runComposer(request());
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().status, 400);
        EXPECT_EQ(output.error().error, "no composer.json");
        // The refusal has to come before any process starts, not from Composer's own complaint.
        EXPECT_TRUE(recorder.calls().empty());
    }
    // The directory left by the loop must go first, or the file of the same name could not be
    // written.
    std::filesystem::remove(home / "public_html/composer.json");
    home.write("public_html/composer.json", "{}");
    {
        exec::RecordingRunner recorder;
        // With composer.json now in place, the check gets as far as looking for the program, which
        // this name cannot satisfy.
        auto output = runComposer(request("tamrel-no-such-composer"));
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().status, 503);
        EXPECT_EQ(output.error().error, "composer not found");
        EXPECT_EQ(output.error().message, "Composer ist nicht installiert");
        EXPECT_TRUE(recorder.calls().empty());
    }
    {
        // The output goes back with the failure, for the panel to show.
        exec::RecordingRunner recorder;
        recorder.answer(
            {"systemd-run"},
            exec::RunResult{.exitCode = 1, .out = "Your requirements could not be resolved\n"});
        auto output = runComposer(request());
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().status, 500);
        EXPECT_EQ(output.error().error, "exit status 1");
        EXPECT_EQ(output.error().message, "Composer-Befehl fehlgeschlagen");
        // The error field holds only the exit status, so Composer's explanation travels separately
        // in data, trimmed.
        EXPECT_EQ(output.error().data,
                  (Json{{"output", "Your requirements could not be resolved"}}));
    }
}

TEST_F(ComposerRun, ProjectStateReadsItsFiles) {
    home.write("public_html/composer.json", "{}");
    // An empty vendor directory is enough to count as installed; its contents are not looked at.
    std::filesystem::create_directories(home / "public_html/vendor");
    // The state is still returned when Composer is missing: that is one flag in it, not a failure.
    ComposerProjectState state = composerProjectState(home.path(), "tamrel-no-such-composer");
    EXPECT_TRUE(state.composerJson);
    EXPECT_FALSE(state.composerLock);
    EXPECT_TRUE(state.vendorInstalled);
    EXPECT_FALSE(state.composerAvailable);
    EXPECT_EQ(state.documentRoot, project());
    // The comparison is on the whole text, so key names and their order are fixed as well.
    EXPECT_EQ(dumpJson(toJson(state)),
              R"({"composer_json":true,"composer_lock":false,"vendor_installed":true,)"
              R"("composer_available":false,"document_root":")" +
                  project() + R"("})");
}

}  // namespace
}  // namespace tamrel::runtimes
