// The hardening run's step runner: every step runs in order, whatever the one before it did.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/log.hpp"
#include "startup/hardening_step.hpp"

namespace tamrel::startup {
namespace {

// Each step notes its name before it can throw, so the list shows which steps were entered and in
// what order, while the log shows how the run dealt with each.
TEST(HardeningSteps, AThrowingStepIsLoggedByNameAndTheRunGoesOn) {
    std::vector<std::string> ran;
    const HardeningStep steps[] = {
        {"first", [&](const Config&) { ran.push_back("first"); }},
        {"throwsError",
         [&](const Config&) {
             ran.push_back("throwsError");
             throw std::runtime_error("disk on fire");
         }},
        {"notBuiltYet", {}},
        {"throwsAnything",
         [&](const Config&) {
             ran.push_back("throwsAnything");
             // An int is not a std::exception and has no what(), so the log can only say "unknown
             // exception".
             throw 42;
         }},
        {"last", [&](const Config&) { ran.push_back("last"); }},
    };
    // The line for the skipped step is written at DEBUG, so the level is lowered for the run and
    // set to info again afterwards.
    setMinLogLevel(LogLevel::debug);
    ::testing::internal::CaptureStdout();
    runHardeningSteps(steps, Config{});
    std::string log = ::testing::internal::GetCapturedStdout();
    setMinLogLevel(LogLevel::info);

    // notBuiltYet is absent because it holds no function to call.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "throwsError", "throwsAnything", "last"}));
    for (
        const char* line : {
            R"("level":"WARN","msg":"hardening step failed","step":"throwsError","error":"disk on fire"})",
            R"("level":"DEBUG","msg":"hardening step not built yet, skipped","step":"notBuiltYet"})",
            R"("level":"WARN","msg":"hardening step failed","step":"throwsAnything","error":"unknown exception"})",
        }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

}  // namespace
}  // namespace tamrel::startup
