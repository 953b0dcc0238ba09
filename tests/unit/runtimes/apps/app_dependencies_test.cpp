// Installing an application's dependencies under the recording runner: the npm and pip lines run
// as the customer in the document root, the build run only for a project with a build script,
// and each failure's answer.
#include "runtimes/apps/app_dependencies.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The customer's commands among the recorded calls: what each runs after the wrapper that
// confines it ("… /usr/bin/env -C <dir>"). The scope sweeps after each are left out.
Calls customerCommands(const exec::RecordingRunner& recorder) {
    Calls commands;
    for (const Args& call : recorder.calls()) {
        if (call.empty() || call[0] != "systemd-run") continue;
        auto env = std::find(call.begin(), call.end(), "/usr/bin/env");
        commands.emplace_back(env == call.end() ? call.end() : env + 3, call.end());
    }
    return commands;
}

exec::RunResult said(int exitCode, std::string out) {
    return exec::RunResult{.exitCode = exitCode, .out = std::move(out)};
}

class AppDependencies : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    AppDependencyInstall request(std::string runtime, std::string version = "") const {
        return {.user = "nobody",
                .home = home.path(),
                .runtime = std::move(runtime),
                .documentRoot = docRoot,
                .runtimeVersion = std::move(version)};
    }

    test::TempDir home;
    const std::string docRoot = home / "public_html";
};

TEST_F(AppDependencies, NodeInstallsAndBuildsOnlyWithABuildScript) {
    const Args install = {"npm", "install", "--no-audit", "--no-fund"};
    {
        home.write("public_html/package.json", R"({"scripts":{"start":"node ."}})");
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, said(0, "added 3 packages\n"));
        auto output = installAppDependencies(request("nodejs"));
        ASSERT_TRUE(output) << output.error().error;
        EXPECT_EQ(*output, "added 3 packages\n");
        EXPECT_EQ(customerCommands(recorder), (Calls{install}));
    }
    {
        home.write("public_html/package.json", R"({"scripts":{"build":"vite build"}})");
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, said(0, "ok\n"));
        auto output = installAppDependencies(request("nodejs", "99"));
        ASSERT_TRUE(output) << output.error().error;
        EXPECT_EQ(*output, "ok\n\n\u2500\u2500 npm run build \u2500\u2500\nok\n");
        EXPECT_EQ(customerCommands(recorder), (Calls{install, {"npm", "run", "build"}}));
    }
}

TEST_F(AppDependencies, PythonMakesAVenvAndInstallsTheRequirements) {
    exec::RecordingRunner recorder;
    auto output = installAppDependencies(request("python", "3.11"));
    ASSERT_TRUE(output) << output.error().error;
    EXPECT_EQ(
        customerCommands(recorder),
        (Calls{{"python3.11", "-m", "venv", docRoot + "/.venv"},
               {docRoot + "/.venv/bin/pip", "install", "-r", docRoot + "/requirements.txt"}}));

    // A version that is none runs the host's python3.
    exec::RecordingRunner other;
    ASSERT_TRUE(installAppDependencies(request("python", "3; rm -rf /")));
    EXPECT_EQ(customerCommands(other)[0][0], "python3");
}

TEST_F(AppDependencies, Failures) {
    home.write("public_html/package.json", R"({"scripts":{"build":"vite build"}})");
    {
        // A failed install stops before the build, and its output goes back.
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, said(1, "npm ERR! 404\n"));
        auto output = installAppDependencies(request("nodejs"));
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().status, 500);
        EXPECT_EQ(output.error().error, "exit status 1");
        EXPECT_EQ(output.error().message, "Dependency-Installation fehlgeschlagen");
        EXPECT_EQ(output.error().data, (Json{{"output", "npm ERR! 404\n"}}));
        EXPECT_EQ(customerCommands(recorder).size(), 1u);
    }
    for (const char* venvSaid : {"Error: ensurepip is not available\n", ""}) {
        // The venv not made: what Python said, or the failure when it said nothing.
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, said(1, venvSaid));
        auto output = installAppDependencies(request("python"));
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().status, 500);
        EXPECT_EQ(output.error().error,
                  *venvSaid ? "Error: ensurepip is not available" : "exit status 1");
        EXPECT_EQ(output.error().message, "venv-Erstellung fehlgeschlagen");
        EXPECT_EQ(output.error().data, nullptr);
        EXPECT_EQ(customerCommands(recorder).size(), 1u);
    }
}

}  // namespace
}  // namespace tamrel::runtimes
