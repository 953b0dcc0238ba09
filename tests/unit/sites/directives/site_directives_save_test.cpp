/*
 * Checks two ways of changing a customer's nginx directives: saving a text, and importing a
 * translated .htaccess into the existing text. Both write the customer's file, run nginx -t, then
 * reload, and put the previous content back when either command fails. They report this
 * differently: a save returns an error with a status, while an import succeeds with Applied false
 * and a warning. A recording runner takes the place of real commands, so a test can choose the
 * failing step and compare the order of calls.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "sites/directives/htaccess_import.hpp"
#include "sites/directives/htaccess_import_block.hpp"
#include "sites/directives/site_directives_save.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args nginxTestRun = {"nginx", "-t"};
const Args reloadRun = {"systemctl", "reload", "nginx"};
// The reload is handed over as one string but recorded as separate words, so it must stay the same
// command as reloadRun for the call lists to match.
constexpr const char* reloadCommand = "systemctl reload nginx";

class DirectivesSave : public testing::Test {
  protected:
    std::string file() const { return dir / "custom.d/ann.conf"; }

    test::TempDir dir;
    exec::RecordingRunner recorder;
};

TEST_F(DirectivesSave, WritesTheFileThenTestsAndReloadsNginx) {
    auto saved = saveSiteDirectives("ann", "add_header X-A 1;\n", reloadCommand, dir / "custom.d");
    ASSERT_TRUE(saved) << saved.error().error;
    EXPECT_EQ(test::fileText(file()), "add_header X-A 1;\n");
    // Nothing in the fixture creates custom.d, so the save has to. That covers one missing level
    // only: no/such/dir in a later test ends in status 500.
    EXPECT_EQ(test::modeOf(dir / "custom.d"), 0755u);
    EXPECT_EQ(test::modeOf(file()), 0644u);
    EXPECT_EQ(recorder.calls(), (Calls{nginxTestRun, reloadRun}));
}

// Each failing step answers with its own status and message and puts the previous file back;
// after a failed reload nginx is not reloaded a second time.
TEST(DirectivesSaveSteps, ARefusedTestOrReloadPutsThePreviousFileBack) {
    struct Case {
        Args failing;
        int status;
        const char* message;
        Calls calls;
    };
    const Case cases[] = {
        {nginxTestRun,
         400,
         "Nginx-Configuration ungültig — Änderung wurde rückgängig gemacht",
         {nginxTestRun}},
        {reloadRun, 500, "Nginx-Reload fehlgeschlagen", {nginxTestRun, reloadRun}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each row gets its own runner; with a shared one, the failing answer of the first row
        // would still apply in the second and the recorded calls would add up.
        exec::RecordingRunner runner;
        // Both streams carry the same text, so the check for it below holds whichever of them the
        // save reports.
        runner.answer(
            c.failing,
            exec::RunResult{.exitCode = 1, .out = "refused here\n", .err = "refused here\n"});
        test::TempDir here;
        here.write("custom.d/ann.conf", "gzip on;\n");
        auto saved = saveSiteDirectives("ann", "gzip off;\n", reloadCommand, here / "custom.d");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().status, c.status);
        EXPECT_EQ(saved.error().message, c.message);
        EXPECT_NE(saved.error().error.find("refused here"), std::string::npos)
            << saved.error().error;
        EXPECT_EQ(test::fileText(here / "custom.d/ann.conf"), "gzip on;\n");
        EXPECT_EQ(runner.calls(), c.calls);
    }
}

// A customer without a file counts as one with empty content, so the rollback leaves an empty
// ann.conf behind instead of deleting it.
TEST_F(DirectivesSave, AMissingFileIsPutBackEmpty) {
    recorder.answer(nginxTestRun, exec::RunResult{.exitCode = 1, .out = "emerg\n"});
    ASSERT_FALSE(saveSiteDirectives("ann", "bogus;\n", reloadCommand, dir / "custom.d"));
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(test::fileText(file()), "");
}

TEST_F(DirectivesSave, AnUnwritableDirectoryOrAHeldCustomerRunsNothing) {
    auto unwritable = saveSiteDirectives("ann", "gzip on;\n", reloadCommand, dir / "no/such/dir");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().status, 500);
    EXPECT_EQ(unwritable.error().message, "Konnte Datei nicht schreiben");

    // The lock stays held until the test ends. The save must answer 409 and not wait, since the
    // holder is this same thread and would never let go. No ann.conf appears, so the lock is
    // checked before anything is written.
    auto held = customerLocks().tryLock({"ann"});
    ASSERT_TRUE(held);
    auto busy = saveSiteDirectives("ann", "gzip on;\n", reloadCommand, dir / "custom.d");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().status, 409);
    EXPECT_EQ(busy.error().error, "another request is changing customer ann");
    EXPECT_EQ(busy.error().message, "Site change already in progress");
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(recorder.calls().empty());
}

class HtaccessImportTest : public testing::Test {
  protected:
    // The members are built before this body runs, so dir can be used although it is declared
    // further down. The line "gzip on;" is the customer's own text, which the tests look for after
    // an import.
    HtaccessImportTest() {
        dir.write("www/ann/public_html/index.php", "");
        dir.write("custom.d/ann.conf", "gzip on;\n");
    }
    void htaccess(std::string_view text) const { dir.write("www/ann/public_html/.htaccess", text); }
    // Points every path at the temporary directory, so a test picks only whether the translation
    // is applied.
    Outcome<HtaccessImport> import(bool dryRun = false) const {
        return importHtaccess(dir / "www", dir / "www/ann", "ann", dir / "www/ann/public_html",
                              dryRun, reloadCommand, dir / "custom.d");
    }
    std::string directives() const { return test::fileText(dir / "custom.d/ann.conf"); }

    test::TempDir dir;
    exec::RecordingRunner recorder;
};

// SetEnv is the one line of the three without a translation; the repeated redirect is not counted,
// so the warning speaks of 1 line.
constexpr const char* redirectAndUnknown =
    "Redirect 301 /old /new\nSetEnv FOO bar\nRedirect 301 /old /new\n";

TEST_F(HtaccessImportTest, TheTranslationJoinsTheCustomersDirectivesAsOneBlock) {
    htaccess(redirectAndUnknown);
    auto imported = import();
    ASSERT_TRUE(imported) << imported.error().error;
    EXPECT_TRUE(imported->Found);
    EXPECT_TRUE(imported->Applied);
    EXPECT_NE(imported->Nginx.find("location = /old {"), std::string::npos) << imported->Nginx;
    EXPECT_EQ(imported->Warnings,
              (std::vector<std::string>{"1 line(s) in .htaccess could not be automatically "
                                        "translated and need manual review:",
                                        "SetEnv FOO bar"}));
    // Building the expected text from the returned translation shows that the answer and the
    // written file agree. The next check pins the start of the merged text itself, which this
    // comparison would not catch if the merge changed.
    EXPECT_EQ(directives(), mergeHtaccessBlock("gzip on;\n", imported->Nginx));
    EXPECT_TRUE(directives().starts_with("gzip on;\n\n# tamrel-htaccess-import:start"));
    EXPECT_EQ(recorder.calls(), (Calls{nginxTestRun, reloadRun}));
}

TEST_F(HtaccessImportTest, ADryRunOrAMissingFileChangesNothing) {
    // This call has to come before .htaccess is written. It is a real import, not a dry run, and
    // still has nothing to apply; the empty call list at the end covers both calls.
    auto missing = import();
    ASSERT_TRUE(missing);
    EXPECT_EQ(dumpJson(toJson(*missing)),
              R"({"found":false,"applied":false,"nginx":"","warnings":[]})");

    htaccess(redirectAndUnknown);
    auto dry = import(true);
    ASSERT_TRUE(dry);
    EXPECT_TRUE(dry->Found);
    EXPECT_FALSE(dry->Applied);
    EXPECT_FALSE(dry->Nginx.empty());
    EXPECT_EQ(directives(), "gzip on;\n");
    EXPECT_TRUE(recorder.calls().empty());
}

// A refused test or reload is no failure of the import: the translation is discarded with a
// warning after the untranslated lines, and the customer's file is as before.
TEST_F(HtaccessImportTest, ARefusedTestOrReloadDiscardsTheTranslation) {
    struct Case {
        Args failing;
        const char* warning;
    };
    const Case cases[] = {
        {nginxTestRun, "Translated .htaccess produced invalid nginx config, discarded: "},
        {reloadRun, "nginx reload failed after applying translated .htaccess, discarded: "},
    };
    htaccess(redirectAndUnknown);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        recorder.answer(
            c.failing,
            exec::RunResult{.exitCode = 1, .out = "refused here\n", .err = "refused here\n"});
        auto imported = import();
        // Both rows share one runner, so the step is set back to success. Otherwise nginx -t would
        // fail again in the second row and the reload would never be reached.
        recorder.answer(c.failing, exec::RunResult{.exitCode = 0});
        ASSERT_TRUE(imported);
        EXPECT_TRUE(imported->Found);
        EXPECT_FALSE(imported->Applied);
        // The first two are the heading with its count and the SetEnv line, which puts the reason
        // for discarding at index 2.
        ASSERT_EQ(imported->Warnings.size(), 3u);
        EXPECT_TRUE(imported->Warnings[2].starts_with(c.warning)) << imported->Warnings[2];
        EXPECT_EQ(directives(), "gzip on;\n");
    }
}

// The target holds a redirect that could be translated, so following the link would show up as a
// successful import. A link can name a file outside the site, whose lines would then come back in
// the translation or the warnings.
TEST_F(HtaccessImportTest, ALinkedHtaccessIsRefusedUnread) {
    dir.write("secret", "Redirect 301 /a /b\n");
    ASSERT_EQ(::symlink((dir / "secret").c_str(), (dir / "www/ann/public_html/.htaccess").c_str()),
              0);
    auto imported = import();
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().status, 400);
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::sites
