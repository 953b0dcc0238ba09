/*
 * Runs changes to the mail servers' SNI certificates on a temporary tree and compares the commands
 * and files with what is expected. A change edits the certificate directories first; then the map
 * and Postfix are handled, then the snippet and Dovecot, with a check before each reload. If a
 * step fails, the files return to their former state. Install, remove and reconcile are expected
 * to run the same command sequence as changeMailSNI, which is why the fixture holds it in one
 * place.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/error.hpp"
#include "core/exec/recording_runner.hpp"
#include "mail/sni/sni_apply.hpp"
#include "mail/sni/sni_files.hpp"
#include "mail/sni/sni_install.hpp"
#include "mail/sni/sni_reconcile.hpp"
#include "mail/sni/sni_remove.hpp"
#include "support/files.hpp"
#include "support/test_certs.hpp"
#include "support/test_root.hpp"

namespace tamrel::mail {
namespace {

namespace stdfs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// Both services already serve old.test; the change adds new.test.
class MailSNIChange : public testing::Test {
  protected:
    // Builds the state expectUnchanged compares with: one pair in the Postfix directory, symlinks
    // to it in the Dovecot one, and a map that matches. The snippet is a mere marker text, so that
    // any regeneration shows.
    void SetUp() override {
        paths = dir.mailSNI();
        dir.write("postfix/main.cf", "myhostname = x\n");
        dir.write("postfix/master.cf", "smtp inet\n");
        const std::string cert = dir.write("postfix/sni/old.test.pem", "CERT");
        const std::string key = dir.write("postfix/sni/old.test.key", "KEY");
        stdfs::create_directories(paths.dovecotLinkDir);
        stdfs::create_symlink(cert, paths.dovecotLinkDir + "/old.test.pem");
        stdfs::create_symlink(key, paths.dovecotLinkDir + "/old.test.key");
        oldMap = sniMapText({"old.test"}, paths.postfixConfig.sniDir);
        dir.write("postfix/sni_maps", oldMap);
        dir.write("dovecot/conf.d/97-sni.conf", oldSnippet);
    }

    // The change the routes make for new.test: a pair in the Postfix directory, links to it in
    // the Dovecot one.
    Result<void> addNewTest() const {
        const std::string cert = dir.write("postfix/sni/new.test.pem", "NEWCERT");
        const std::string key = dir.write("postfix/sni/new.test.key", "NEWKEY");
        stdfs::create_symlink(cert, paths.dovecotLinkDir + "/new.test.pem");
        stdfs::create_symlink(key, paths.dovecotLinkDir + "/new.test.key");
        return {};
    }

    // The order matters: postmap has to build the table before Postfix is pointed at it, and each
    // service is checked before it is reloaded. With `-F`, postmap stores the contents of the
    // named files, so the table must be rebuilt when a certificate changes. Tests cut or alter
    // this list by index.
    Calls appliedCalls() const {
        const std::string map = paths.postfixConfig.sniMap;
        return {{"postmap", "-F", "hash:" + map},
                {"postconf", "-e", "tls_server_sni_maps=hash:" + map},
                {"postfix", "check"},
                {"systemctl", "reload", "postfix"},
                {"dovecot", "--version"},
                {"doveconf", "-n"},
                {"systemctl", "reload", "dovecot"}};
    }

    // Nothing of the change is left: the entries, the map and the snippet are as before.
    void expectUnchanged() const {
        // The domains are read from the files in the Postfix directory, so this also shows that
        // the new pair is gone from there.
        EXPECT_EQ(configuredSNIDomains(paths.postfixConfig.sniDir),
                  std::vector<std::string>{"old.test"});
        EXPECT_FALSE(stdfs::exists(paths.dovecotLinkDir + "/new.test.pem"));
        EXPECT_TRUE(stdfs::is_symlink(paths.dovecotLinkDir + "/old.test.pem"));
        EXPECT_EQ(test::fileText(paths.postfixConfig.sniMap), oldMap);
        EXPECT_EQ(test::fileText(paths.dovecotSnippet), oldSnippet);
    }

    static exec::RunResult refused() {
        // The message is in both streams, so the tests do not depend on which of them the error
        // text is taken from.
        return {.exitCode = 1, .out = "fatal: refused\n", .err = "fatal: refused\n"};
    }

    test::TestRoot dir;
    MailSNIPaths paths;
    std::string oldMap;
    std::string oldSnippet = "# old snippet\n";
};

TEST_F(MailSNIChange, WritesTheMapAndSnippetAndReloadsBothServices) {
    exec::RecordingRunner recorder;
    // The version decides the form of the snippet: `2.3.21` corresponds to the `{2, 3}` passed to
    // dovecotSNISnippet below.
    recorder.answer({"dovecot", "--version"}, exec::RunResult{.out = "2.3.21 (47349e2482)\n"});
    auto changed = changeMailSNI(
        "sni set", [&] { return addNewTest(); }, paths);
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(recorder.calls(), appliedCalls());
    const std::string postfixDir = paths.postfixConfig.sniDir;
    // Spelled out by hand rather than with sniMapText: domains in sorted order, and in each line
    // the key before the certificate, as Postfix requires.
    EXPECT_EQ(test::fileText(paths.postfixConfig.sniMap),
              "new.test " + postfixDir + "/new.test.key " + postfixDir + "/new.test.pem\n" +
                  "old.test " + postfixDir + "/old.test.key " + postfixDir + "/old.test.pem\n");
    EXPECT_EQ(test::fileText(paths.dovecotSnippet),
              dovecotSNISnippet({"new.test", "old.test"}, {2, 3}, paths.dovecotLinkDir));
    // The expected text above comes from the same function as the snippet, so this separate look
    // makes sure that the link path is really in it.
    EXPECT_NE(test::fileText(paths.dovecotSnippet).find(paths.dovecotLinkDir + "/new.test.pem"),
              std::string::npos);
}

TEST_F(MailSNIChange, AFailedFileChangeIsPutBackAndRunsNothing) {
    exec::RecordingRunner recorder;
    auto changed = changeMailSNI(
        "sni set",
        [&]() -> Result<void> {
            (void)addNewTest();
            // The failure comes after the pair and its links were made, so the rollback has real
            // files to take away. The error is passed on without a prefix.
            return failf("disk full");
        },
        paths);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), "disk full");
    EXPECT_TRUE(recorder.calls().empty());
    expectUnchanged();
}

// Either service's refusal puts both certificate directories, the map and the snippet back; after
// Dovecot's, Postfix is brought back to the map as it was.
TEST_F(MailSNIChange, ARefusedCheckPutsEverythingBack) {
    const std::string map = paths.postfixConfig.sniMap;
    Calls postfixRefused = appliedCalls();
    // Keeps the calls up to `postfix check`: after a refusal there Postfix is not reloaded and
    // Dovecot is not touched.
    postfixRefused.resize(3);
    Calls dovecotRefused = appliedCalls();
    // Keeps the calls up to `doveconf -n`. Postfix has already been reloaded with the new map by
    // then, so its four commands run a second time on the restored one.
    dovecotRefused.resize(6);
    dovecotRefused.insert(dovecotRefused.end(),
                          {{"postmap", "-F", "hash:" + map},
                           {"postconf", "-e", "tls_server_sni_maps=hash:" + map},
                           {"postfix", "check"},
                           {"systemctl", "reload", "postfix"}});
    const struct {
        std::vector<std::string> checker;
        std::string error;
        Calls calls;
    } cases[] = {
        {{"postfix", "check"},
         "postfix sni set: validation failed (rolled back): ",
         postfixRefused},
        {{"doveconf", "-n"}, "dovecot sni set: validation failed (rolled back): ", dovecotRefused},
    };
    // The cases share one tree, so the second also relies on the first having been rolled back
    // completely.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        exec::RecordingRunner recorder;
        recorder.answer({"dovecot", "--version"}, exec::RunResult{.out = "2.3.21\n"});
        recorder.answer(c.checker, refused());
        auto changed = changeMailSNI(
            "sni set", [&] { return addNewTest(); }, paths);
        ASSERT_FALSE(changed);
        EXPECT_TRUE(changed.error().text().starts_with(c.error)) << changed.error().text();
        EXPECT_NE(changed.error().text().find("fatal: refused"), std::string::npos);
        EXPECT_EQ(recorder.calls(), c.calls);
        expectUnchanged();
    }
}

TEST_F(MailSNIChange, InstallWritesThePairAndLinksDovecotToIt) {
    const test::TestPem pem = test::makeTestPem(dir / "made", "new.test");
    const test::TestPem other = test::makeTestPem(dir / "made", "other.test");
    // Without a generated certificate the comparisons below would say nothing.
    ASSERT_FALSE(pem.cert.empty());
    {
        // A key of another certificate is refused before anything changes.
        exec::RecordingRunner recorder;
        auto refusedPair = installMailSNI("new.test", pem.cert, other.key, paths);
        ASSERT_FALSE(refusedPair);
        EXPECT_EQ(refusedPair.error().status, 400);
        EXPECT_TRUE(recorder.calls().empty());
        expectUnchanged();
    }
    exec::RecordingRunner recorder;
    recorder.answer({"dovecot", "--version"}, exec::RunResult{.out = "2.3.21\n"});
    // Install takes the certificate and key as text and writes the files itself, unlike
    // changeMailSNI, which is handed a function that does it.
    auto installed = installMailSNI("new.test", pem.cert, pem.key, paths);
    ASSERT_TRUE(installed) << installed.error().error;
    EXPECT_EQ(recorder.calls(), appliedCalls());
    const std::string cert = sniCertPath(paths.postfixConfig.sniDir, "new.test");
    const std::string key = sniKeyPath(paths.postfixConfig.sniDir, "new.test");
    EXPECT_EQ(test::fileText(cert), pem.cert);
    EXPECT_EQ(test::fileText(key), pem.key);
    EXPECT_EQ(test::modeOf(key), 0600);
    // Dovecot's directory holds links and no copies, so a pair replaced under the same name in the
    // Postfix directory is seen by both services.
    EXPECT_EQ(stdfs::read_symlink(sniCertPath(paths.dovecotLinkDir, "new.test")), cert);
    EXPECT_EQ(stdfs::read_symlink(sniKeyPath(paths.dovecotLinkDir, "new.test")), key);
}

// The last entry removed leaves an empty map and Postfix's setting cleared.
TEST_F(MailSNIChange, RemovingTheLastEntryClearsThePostfixSetting) {
    exec::RecordingRunner recorder;
    recorder.answer({"dovecot", "--version"}, exec::RunResult{.out = "2.3.21\n"});
    ASSERT_TRUE(removeMailSNI("old.test", paths));
    Calls expected = appliedCalls();
    // Just the second command differs: the setting is emptied instead of pointing at a map without
    // entries. The map is still built, and both services are still checked and reloaded.
    expected[1] = {"postconf", "-e", "tls_server_sni_maps="};
    EXPECT_EQ(recorder.calls(), expected);
    EXPECT_TRUE(configuredSNIDomains(paths.postfixConfig.sniDir).empty());
    // exists() follows the link and would be false for one whose target is gone; is_symlink() also
    // finds such a leftover.
    EXPECT_FALSE(stdfs::is_symlink(paths.dovecotLinkDir + "/old.test.pem"));
    EXPECT_EQ(test::fileText(paths.postfixConfig.sniMap), "");
    EXPECT_EQ(test::fileText(paths.dovecotSnippet), dovecotSNISnippet({}, {2, 3}));
}

// lin.test has a lineage of its own, cov.test one that covers it, none.test none; old.test is
// no longer wanted.
TEST_F(MailSNIChange, ReconcileLinksLineagesAndRemovesTheRest) {
    const MailSNILineages lineages{
        .liveDir = dir / "live",
        .findCovering = [&](std::string_view domain) -> std::pair<std::string, std::string> {
            // An empty pair means that no lineage covers the domain. For `cov.test` the files are
            // written at the moment of the lookup.
            if (domain != "cov.test") return {};
            return {dir.write("live/wide/fullchain.pem", "WIDE"),
                    dir.write("live/wide/privkey.pem", "WIDEKEY")};
        }};
    const std::string ownCert = dir.write("live/lin.test/fullchain.pem", "LIN");
    dir.write("live/lin.test/privkey.pem", "LINKEY");
    {
        exec::RecordingRunner recorder;
        // An empty list would remove the one entry there is, so it is refused as a whole, before
        // any file or command is touched. The 1 in the message is the number of existing entries.
        auto wipe = reconcileMailSNI({}, paths, lineages);
        ASSERT_FALSE(wipe);
        EXPECT_EQ(wipe.error().status, 400);
        EXPECT_EQ(wipe.error().error, "refused_wipe");
        EXPECT_EQ(wipe.error().message,
                  "Leere Domain-Liste bei 1 bestehenden SNI-Einträgen — "
                  "reconcile abgelehnt (Schutz vor Mass-Delete)");
        EXPECT_TRUE(recorder.calls().empty());
        expectUnchanged();
    }
    exec::RecordingRunner recorder;
    recorder.answer({"dovecot", "--version"}, exec::RunResult{.out = "2.3.21\n"});
    auto reconciled = reconcileMailSNI({"cov.test", "lin.test", "none.test"}, paths, lineages);
    ASSERT_TRUE(reconciled) << reconciled.error().error;
    // `domains` counts what was asked for and `linked` what found a certificate: `none.test` is in
    // the 3 but not in the 2, and its absence is no error.
    EXPECT_EQ(dumpJson(toJson(*reconciled)), R"({"domains":3,"linked":2})");
    EXPECT_EQ(recorder.calls(), appliedCalls());
    EXPECT_EQ(configuredSNIDomains(paths.postfixConfig.sniDir),
              (std::vector<std::string>{"cov.test", "lin.test"}));
    // The link leads straight to the lineage's own file, so the entry follows whatever that path
    // holds.
    EXPECT_EQ(stdfs::read_symlink(sniCertPath(paths.dovecotLinkDir, "lin.test")), ownCert);
    // Reading goes through the link, so the text shows that the covering lineage's key is the one
    // reached.
    EXPECT_EQ(test::fileText(sniKeyPath(paths.dovecotLinkDir, "cov.test")), "WIDEKEY");
    EXPECT_FALSE(stdfs::exists(sniCertPath(paths.postfixConfig.sniDir, "old.test")));
    EXPECT_FALSE(stdfs::is_symlink(sniCertPath(paths.dovecotLinkDir, "old.test")));
}

}  // namespace
}  // namespace tamrel::mail
