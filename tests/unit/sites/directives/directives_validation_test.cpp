/*
 * Checks the trial of a customer's directives: the rules judge first, and what passes them goes
 * into a scratch file that nginx -t is asked about. A refusal by the rules or by nginx is a
 * successful answer with Valid false and a text, while an error means that the trial could not be
 * made. The fixture gives each test its own scratch directory and a runner that records commands.
 */
#include "sites/directives/directives_validation.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;

class DirectivesValidation : public testing::Test {
  protected:
    // The scratch file nginx was given, after checking that it was the only command and that the
    // file is gone again.
    std::string testedScratchFile() const {
        auto calls = recorder.calls();
        EXPECT_EQ(calls.size(), 1u);
        // A failed EXPECT does not end the function, so this return keeps the indexing below
        // within bounds.
        if (calls.size() != 1 || calls[0].size() != 4) return "";
        EXPECT_EQ(Args(calls[0].begin(), calls[0].begin() + 3), (Args{"nginx", "-t", "-c"}));
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
        return calls[0][3];
    }

    test::TempDir scratch;
    // It is never passed to the code under test and still sees its commands: while it exists, it
    // stands in for the real runner.
    exec::RecordingRunner recorder;
};

TEST_F(DirectivesValidation, NginxJudgesTheDirectivesInAScratchFileOfItsOwn) {
    auto verdict = validateNginxDirectives("/var/www", "add_header X-Unit 1;", scratch.path());
    ASSERT_TRUE(verdict);
    EXPECT_EQ(dumpJson(toJson(*verdict)), R"({"valid":true,"error":""})");
    const std::string file = testedScratchFile();
    EXPECT_TRUE(file.starts_with(scratch.path() + "/tamrel-directives-")) << file;
    EXPECT_TRUE(file.ends_with(".conf")) << file;
}

TEST_F(DirectivesValidation, NginxRefusalIsTheVerdictWithItsMessages) {
    // The answer is set for the first two words and also serves the longer command, whose scratch
    // file name cannot be known beforehand.
    recorder.answer({"nginx", "-t"},
                    exec::RunResult{.exitCode = 1, .out = "unknown directive \"bogus\"\n"});
    auto verdict = validateNginxDirectives("/var/www", "bogus on;", scratch.path());
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(verdict->Valid);
    EXPECT_NE(verdict->Error.find("unknown directive \"bogus\""), std::string::npos);
    testedScratchFile();
}

TEST_F(DirectivesValidation, ARuleRefusalRunsNothing) {
    auto verdict = validateNginxDirectives("/var/www", "root /etc;", scratch.path());
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(verdict->Valid);
    EXPECT_FALSE(verdict->Error.empty());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(DirectivesValidation, AnUnwritableScratchDirectoryIsRefused) {
    auto verdict = validateNginxDirectives("/var/www", "add_header X-Unit 1;", scratch / "missing");
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().status, 500);
    EXPECT_EQ(verdict.error().message, "Failed to write test config");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::sites
