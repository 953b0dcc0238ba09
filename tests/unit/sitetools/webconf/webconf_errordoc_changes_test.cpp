// The changes of a customer's error-document snippet under the recording runner: the snippet
// written, then nginx tested and reloaded, and the snippet put back when nginx refuses it.
#include "sitetools/webconf/errordoc_changes.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Both vectors are compared word for word with the recorded commands, and configTest is also the
// command whose answer two tests replace. A changed argument in the reload or the test must be
// changed here too.
const Args configTest = {"nginx", "-t"};
const Args reload = {"systemctl", "reload", "nginx"};

class ErrorDocChangesTest : public ::testing::Test {
  protected:
    std::string snippet() const { return fs::readFile(dir / "alice.conf").value_or("<none>"); }

    // GoogleTest builds a new fixture for each test, so no snippet carries over from one test to
    // the next.
    test::TempDir dir;
    // Left at its defaults except in the last test; with those defaults each change tests and
    // reloads nginx.
    Config cfg;
};

TEST_F(ErrorDocChangesTest, EachChangeWritesTheSnippetThenTestsAndReloads) {
    exec::RecordingRunner recorder;
    ASSERT_TRUE(setErrorDocument(cfg, "alice", 404, "/404.html", dir.path()));
    EXPECT_EQ(snippet(), "error_page 404 /404.html;\n");
    // Setting 404 a second time must replace the first line, not add another one, because the text
    // checked below holds 404 just once.
    ASSERT_TRUE(setErrorDocument(cfg, "alice", 404, "/missing.html", dir.path()));
    ASSERT_TRUE(toggleErrorDocument(cfg, "alice", 500, "/500.html", dir.path()));
    EXPECT_EQ(snippet(), "error_page 404 /missing.html;\nerror_page 500 /500.html;\n");
    // No document means the code is switched off: its line goes and the one for 500 stays.
    ASSERT_TRUE(toggleErrorDocument(cfg, "alice", 404, std::nullopt, dir.path()));
    EXPECT_EQ(snippet(), "error_page 500 /500.html;\n");
    ASSERT_TRUE(resetErrorDocuments(cfg, "alice", dir.path()));
    // A reset leaves a file holding only a comment instead of removing it.
    EXPECT_EQ(snippet(), "# managed by panel\n");
    // Five changes give five pairs, so no reload comes without a test before it.
    EXPECT_EQ(recorder.calls(), (Calls{configTest, reload, configTest, reload, configTest, reload,
                                       configTest, reload, configTest, reload}));
}

// Only setting a document makes the directory; the others fail to write without it.
TEST_F(ErrorDocChangesTest, SettingMakesTheDirectoryTheOthersDoNot) {
    exec::RecordingRunner recorder;
    const std::string made = dir / "errordocs.d";
    ASSERT_TRUE(setErrorDocument(cfg, "alice", 403, "/403.html", made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    struct Case {
        Outcome<> outcome;
        const char* message;
    };
    const std::string missing = dir / "missing";
    // Both changes run while the array is built; the loop below only looks at what they returned.
    Case cases[] = {
        {toggleErrorDocument(cfg, "alice", 404, "/404.html", missing),
         "Nginx-Snippet konnte nicht aktualisiert werden"},
        {resetErrorDocuments(cfg, "alice", missing),
         "Nginx-Snippet konnte nicht zurückgesetzt werden"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.outcome) << c.message;
        EXPECT_EQ(c.outcome.error().status, 500);
        EXPECT_EQ(c.outcome.error().message, c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The one pair comes from the successful set above. A failed write ends the change before
    // nginx is run.
    EXPECT_EQ(recorder.calls(), (Calls{configTest, reload}));
}

// A snippet nginx refuses goes back byte for byte, or away when it was new.
TEST_F(ErrorDocChangesTest, RefusedSnippetIsPutBack) {
    for (const char* before : {"error_page 404 /old.html;\n", ""}) {
        SCOPED_TRACE(before);
        std::filesystem::remove(dir / "alice.conf");
        if (*before) dir.write("alice.conf", before);
        exec::RecordingRunner recorder;
        recorder.answer(configTest, exec::RunResult{.exitCode = 1, .out = "emerg: bad line\n"});
        // The three run in this order on the same file, so each one starts from what the one
        // before put back.
        Outcome<> outcomes[] = {
            setErrorDocument(cfg, "alice", 404, "/new.html", dir.path()),
            toggleErrorDocument(cfg, "alice", 404, std::nullopt, dir.path()),
            resetErrorDocuments(cfg, "alice", dir.path()),
        };
        for (const Outcome<>& outcome : outcomes) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().status, 500);
            EXPECT_EQ(outcome.error().message, "Webserver konnte nicht neu geladen werden");
            EXPECT_NE(outcome.error().error.find("bad line"), std::string::npos)
                << outcome.error().error;
        }
        EXPECT_EQ(snippet(), *before ? before : "<none>");
        // One test per change: no reload after a refusal, and no second test once the old text is
        // back.
        EXPECT_EQ(recorder.calls(), (Calls{configTest, configTest, configTest}));
    }
}

// Another web server: the snippet is written and nothing is tested or reloaded.
TEST_F(ErrorDocChangesTest, OtherWebServerIsLeftAlone) {
    cfg.webserver = "apache";
    exec::RecordingRunner recorder;
    // With this answer a change that still ran the test would fail, so the success below shows
    // that it was skipped.
    recorder.answer(configTest, exec::RunResult{.exitCode = 1});
    ASSERT_TRUE(setErrorDocument(cfg, "alice", 502, "/502.html", dir.path()));
    EXPECT_EQ(snippet(), "error_page 502 /502.html;\n");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::sitetools
