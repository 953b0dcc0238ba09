// A site's staging copy made under the recording runner, up to the step that fails: a refused
// database before anything is made, and a failed copy or database clone that takes back the
// directory and what the clone made. Every case fails before the vhost is published, since that
// writes into the host's nginx configuration.
#include "staging/site/site_staging_copy.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::staging {
namespace {

using Args = std::vector<std::string>;

// Only the exit code and the output are set, so a case scripts a failing command by these alone
// and the other fields keep their defaults.
exec::RunResult exitedWith(int exitCode, std::string out) {
    return exec::RunResult{.exitCode = exitCode, .out = std::move(out)};
}

// Whether a recorded call or its standard input holds `text`.
bool ran(const exec::RecordingRunner& recorder, const std::string& text) {
    // The text is sought inside each argument, so a statement is found even when it is one part of
    // a longer argument.
    for (const Args& call : recorder.calls()) {
        for (const std::string& arg : call) {
            if (arg.find(text) != std::string::npos) return true;
        }
    }
    // A statement may also be fed to a command on its standard input, where a search of the
    // arguments would miss it.
    for (const std::string& input : recorder.inputs()) {
        if (input.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SiteStagingCopy, EachFailureAnswersAndTakesBackWhatWasMade) {
    const StagingDB shop{.engine = "postgres",
                         .prodName = "shop",
                         .stagingName = "shop_stg",
                         .stagingUser = "shop_stg",
                         .stagingPass = "secret-pass"};
    // The staging name equals the production name, so a clone, or a later drop of it, would hit
    // the live database. The request must be refused for that.
    const StagingDB same{
        .engine = "postgres", .prodName = "shop", .stagingName = "shop", .stagingUser = "shop"};
    struct Case {
        std::string name;
        StagingDB db;
        std::vector<std::pair<Args, exec::RunResult>> answers;
        int status;
        // Compared with ends_with, so an empty string accepts whatever error text comes back.
        std::string errorEnd;
        std::string message;
        // Covers both the database and its role, which are expected to go together or not at all.
        bool dropsTheClone;
    };
    // In the file copy row the error must end with the last line the command printed, without its
    // newline: "sent 1" is passed over and "rsync error: some files" is kept. Nothing is dropped
    // there, because the failure comes before the database clone.
    const std::vector<Case> cases{
        {"refused database",
         same,
         {},
         403,
         "staging database shop is the production database",
         "Datenbank nicht erlaubt",
         false},
        {"file copy",
         shop,
         {{{"systemd-run"}, exitedWith(23, "sent 1\nrsync error: some files\n")}},
         500,
         ": rsync error: some files",
         "Dateien konnten nicht kopiert werden",
         false},
        {"database clone",
         shop,
         {{{"sudo", "-u", "postgres", "pg_dump"}, exitedWith(1, "")}},
         500,
         "",
         "Datenbank-Klon fehlgeschlagen: shop",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so a staging directory found at the end can only come from
        // this case.
        test::TempDir home;
        home.write("public_html/index.php", "<?php\n");
        const CloneStagingRequest r{.username = "nobody",
                                    .prodDocRoot = home / "public_html",
                                    .stagingPath = home / "staging",
                                    .stagingDomain = "staging.example.test",
                                    .databases = {c.db}};
        // The recorder is new as well; otherwise the drops of one case would count for the next.
        exec::RecordingRunner recorder;
        for (const auto& [prefix, answer] : c.answers) recorder.answer(prefix, answer);
        auto cloned = cloneSiteStaging(Config{}, r, {}, home.path());
        ASSERT_FALSE(cloned);
        EXPECT_EQ(cloned.error().status, c.status);
        EXPECT_TRUE(cloned.error().error.ends_with(c.errorEnd)) << cloned.error().error;
        EXPECT_EQ(cloned.error().message, c.message);
        EXPECT_FALSE(std::filesystem::exists(r.stagingPath));
        // Taking back the copy must not reach the live files beside it.
        EXPECT_TRUE(std::filesystem::exists(home / "public_html/index.php"));
        EXPECT_EQ(ran(recorder, "DROP DATABASE"), c.dropsTheClone);
        EXPECT_EQ(ran(recorder, "DROP ROLE"), c.dropsTheClone);
        // Only arguments are searched, since other users of a host can read them in the process
        // list. A password on standard input does not fail this check.
        for (const Args& call : recorder.calls()) {
            for (const std::string& arg : call) {
                EXPECT_EQ(arg.find("secret-pass"), std::string::npos)
                    << "a password on a command line";
            }
        }
    }
}

}  // namespace
}  // namespace tamrel::staging
