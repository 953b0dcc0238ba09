// Installing and removing a Python runtime: the package commands, the guard against a removal
// that takes other packages, and the answer of each failure.
#include "runtimes/versions/runtime_version_changes.hpp"

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::runtimes {
namespace {

using Argv = std::vector<std::string>;
using Calls = std::vector<Argv>;

// The recorder matches whole argument lists, so the order of the words counts. The lock option
// lets apt wait up to 120 seconds for another package run instead of failing at once.
const Argv install = {"apt-get",    "install",        "-y", "-qq", "-o", "DPkg::Lock::Timeout=120",
                      "python3.12", "python3.12-venv"};
// With -s apt only prints what it would do; its Remv lines are what the guard reads before the
// real removal.
const Argv simulate = {"apt-get", "-s", "remove", "-qq", "python3.12", "python3.12-venv"};
const Argv remove = {"apt-get",    "remove",         "-y", "-qq", "-o", "DPkg::Lock::Timeout=120",
                     "python3.12", "python3.12-venv"};
const RuntimeVersionRequest python{.type = "python", .version = "3.12"};
// Two lines of output, so that the cases can tell the last line from the whole text.
const exec::RunResult aptFailed{.exitCode = 100, .out = "Reading lists\nE: Unable to locate\n"};
const char* removalRefused =
    "Python-Version konnte nicht entfernt werden (evtl. System-Abhängigkeit)";

exec::RunResult prints(std::string out) {
    return {.exitCode = 0, .out = std::move(out)};
}

TEST(RuntimeVersionChanges, PythonInstallAndRemovalRunTheirPackageCommands) {
    // The recorder is not passed to the calls under test, so it must exist before they run.
    exec::RecordingRunner recorder;
    // Both listed packages belong to the request, so the guard lets the removal go on.
    recorder.answer(simulate, prints("Remv python3.12-venv [3.12.3]\nRemv python3.12 [3.12.3]\n"));
    auto installed = installRuntimeVersion(python, "", {});
    ASSERT_TRUE(installed);
    EXPECT_EQ(dumpJson(toJson(*installed)), R"({"version":"3.12"})");
    ASSERT_TRUE(uninstallRuntimeVersion(python, {}));
    // The simulation has to stand before the removal; the other way round it could no longer
    // prevent anything.
    EXPECT_EQ(recorder.calls(), (Calls{install, simulate, remove}));
}

TEST(RuntimeVersionChanges, PythonFailuresAnswerTheToolsLastLine) {
    struct Case {
        const char* what;
        bool installing;
        exec::RunResult simulation;
        // Empty where the real package command must not be reached; the expected calls then end
        // with the simulation.
        std::optional<exec::RunResult> packages;
        Calls calls;
        std::string error;
        std::string message;
        std::string data;
    };
    // The guard compares the Remv names with the two requested packages. In the third case
    // python3.12 was asked for, but python3 and lsb-release (its :all cut off) were not, so
    // nothing is removed. In the last case the simulation lists nothing extra, so the real command
    // runs and its own failure is answered.
    const Case cases[] = {
        {"install fails",
         true,
         prints(""),
         aptFailed,
         {install},
         "exit status 100",
         "Python-Installation fehlgeschlagen",
         R"({"output":"E: Unable to locate"})"},
        {"simulation fails",
         false,
         aptFailed,
         std::nullopt,
         {simulate},
         "exit status 100",
         removalRefused,
         R"({"output":"E: Unable to locate"})"},
        {"removal would take python3",
         false,
         prints("Remv python3.12 [3.12.3]\nRemv python3 [3.12.3]\nRemv lsb-release:all [1]\n"),
         std::nullopt,
         {simulate},
         "removal would also remove other packages: python3 lsb-release",
         removalRefused,
         R"({"output":"would also remove: python3 lsb-release"})"},
        {"removal fails",
         false,
         prints(""),
         aptFailed,
         {simulate, remove},
         "exit status 100",
         removalRefused,
         R"({"output":"E: Unable to locate"})"},
    };
    for (const Case& c : cases) {
        // A new recorder for each case keeps the calls of earlier cases out of the comparison.
        exec::RecordingRunner recorder;
        recorder.answer(simulate, c.simulation);
        if (c.packages) {
            recorder.answer(c.installing ? install : remove, *c.packages);
        }
        auto changed = c.installing ? installRuntimeVersion(python, "", {})
                                    : uninstallRuntimeVersion(python, {});
        ASSERT_FALSE(changed) << c.what;
        EXPECT_EQ(recorder.calls(), c.calls) << c.what;
        // A refused removal answers 500 just like a failed command; only the error and the output
        // tell them apart.
        EXPECT_EQ(changed.error().status, 500) << c.what;
        EXPECT_EQ(changed.error().error, c.error) << c.what;
        EXPECT_EQ(changed.error().message, c.message) << c.what;
        EXPECT_EQ(dumpJson(changed.error().data), c.data) << c.what;
    }
}

}  // namespace
}  // namespace tamrel::runtimes
