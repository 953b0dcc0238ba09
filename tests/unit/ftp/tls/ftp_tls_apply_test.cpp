// Applying FTP TLS under the recording runner: the snippet written and kept only when ProFTPD's
// test accepts it, the reload after it, and the answer of each failing step.
#include "ftp/tls/ftp_tls_apply.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "ftp/tls/ftp_tls.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::ftp {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Each of these serves twice: as an expected call and as the command that is told to fail.
const Args proftpdTest = {"proftpd", "-t"};
const Args reload = {"systemctl", "reload", "proftpd"};

TEST(ApplyFTPTLS, SnippetKeptOnlyWhenTestedAndReloaded) {
    test::TempDir dir;
    const test::TestCert pair = test::makeTestCert(dir / "cert", "ftp.example.test", {});
    // An empty path means that no certificate was made, and without one the cases below would
    // prove nothing.
    ASSERT_FALSE(pair.certPath.empty());
    const FTPTLSFiles files{.confDir = dir / "conf.d", .snippet = dir / "conf.d/01-tls.conf"};
    // Taken from the renderer itself, so the cases are about which text is kept and not about its
    // wording.
    const std::string wanted = renderFTPTLSSnippet(pair.certPath, pair.keyPath);

    struct Case {
        const char* name;
        // Optional, so that having no file stays distinct from having an empty one.
        std::optional<std::string> before;  // the snippet there before; none: no file
        Args failing;                       // the command that fails; empty: none
        exec::RunResult failure;
        Calls calls;
        int status;  // 0: applied
        std::string message;
        std::optional<std::string> after;
    };
    // When the test refuses, what was there before comes back: the old text, or no file at all,
    // and no reload is tried. A failed reload keeps the new snippet, since the test had accepted
    // it. Applying the same snippet again still runs both commands. The fault word is matched in
    // either case, as "Fatal:" and "fatal:" show, though only the second has to decide alone.
    const Case cases[] = {
        {"applied", std::nullopt, {}, {}, {proftpdTest, reload}, 0, "", wanted},
        {"applied again", wanted, {}, {}, {proftpdTest, reload}, 0, "", wanted},
        {"refused by the test",
         "old\n",
         proftpdTest,
         {.exitCode = 1, .out = "Fatal: unknown directive\n"},
         {proftpdTest},
         500,
         "ProFTPD-Konfigurationstest fehlgeschlagen",
         "old\n"},
        // A fatal fault reported with exit status 0 refuses it too.
        {"fault reported",
         std::nullopt,
         proftpdTest,
         {.exitCode = 0, .out = "fatal: TLSCertificateFile: unable to use\n"},
         {proftpdTest},
         500,
         "ProFTPD-Konfigurationstest fehlgeschlagen",
         std::nullopt},
        {"reload failed",
         "old\n",
         reload,
         {.exitCode = 1, .out = "proftpd.service is not active\n"},
         {proftpdTest, reload},
         500,
         "ProFTPD konnte nicht neu geladen werden",
         wanted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the whole folder away, so a case with no earlier snippet also shows that applying
        // makes the folder.
        std::filesystem::remove_all(files.confDir);
        if (c.before) dir.write("conf.d/01-tls.conf", *c.before);
        exec::RecordingRunner recorder;
        if (!c.failing.empty()) recorder.answer(c.failing, c.failure);

        auto applied = applyFTPTLS({.certPath = pair.certPath, .keyPath = pair.keyPath}, files);
        EXPECT_EQ(recorder.calls(), c.calls);
        if (c.status == 0) {
            EXPECT_TRUE(applied) << applied.error().error;
        } else {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().status, c.status);
            EXPECT_EQ(applied.error().message, c.message);
        }
        auto content = fs::readFile(files.snippet);
        // A file that cannot be read becomes an empty optional, which matches the cases that
        // expect none.
        EXPECT_EQ(content ? std::optional(*content) : std::nullopt, c.after);
    }
}

TEST(ApplyFTPTLS, PairThatCannotServeIsRefusedBeforeAnythingRuns) {
    test::TempDir dir;
    const test::TestCert pair = test::makeTestCert(dir / "cert", "ftp.example.test", {});
    const test::TestCert other = test::makeTestCert(dir / "other", "other.example.test", {});
    // The mismatch case needs a real second key; an empty path would be refused for being missing
    // instead.
    ASSERT_FALSE(other.keyPath.empty());
    const FTPTLSFiles files{.confDir = dir / "conf.d", .snippet = dir / "conf.d/01-tls.conf"};
    struct Case {
        std::string cert, key, errorStart, message;
    };
    // The first two name a missing file, once as certificate and once as key, and share one
    // message; the path at the start of the error tells which it was. In the third both files
    // exist and are readable, but the key belongs to the other certificate.
    const Case cases[] = {
        {dir / "none.pem", pair.keyPath, dir / "none.pem: ", "Zertifikatsdatei nicht gefunden"},
        {pair.certPath, dir / "none.key", dir / "none.key: ", "Zertifikatsdatei nicht gefunden"},
        {pair.certPath, other.keyPath, "private key ",
         "Zertifikat und Schlüssel passen nicht zusammen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.key);
        exec::RecordingRunner recorder;
        auto applied = applyFTPTLS({.certPath = c.cert, .keyPath = c.key}, files);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().status, 400);
        EXPECT_TRUE(applied.error().error.starts_with(c.errorStart)) << applied.error().error;
        EXPECT_EQ(applied.error().message, c.message);
        EXPECT_TRUE(recorder.calls().empty());
        // The folder is never made in this test, so it is enough to look for it after each case
        // without clearing anything between them.
        EXPECT_FALSE(std::filesystem::exists(files.confDir));
    }
}

// The pair below passes every check as the path is written, but ProFTPD expands "%{env:…}" and
// would load the files the agent's environment names instead.
TEST(ApplyFTPTLS, PathProFTPDWouldReadOtherwiseIsRefused) {
    test::TempDir dir;
    // The folder really bears this name on disk, so opening the path as written finds the files.
    const test::TestCert expanded = test::makeTestCert(dir / "%{env:HOME}", "ftp.example.test", {});
    ASSERT_FALSE(expanded.certPath.empty());
    // The result is false when the check has no complaint. The files themselves are therefore in
    // order, and only the rule for paths is left to refuse them.
    EXPECT_FALSE(checkFTPTLSPair(expanded.certPath, expanded.keyPath));

    struct Case {
        std::string path;
        bool valid;
    };
    // A percent sign alone is accepted, as in 100%.pem; it is the form with a brace that is
    // refused. The path with the doubled backslash ends in a single one, which in a ProFTPD
    // configuration joins the next line on, and # starts a comment there.
    const Case cases[] = {
        {"/etc/letsencrypt/live/ftp.example-1.test/fullchain.pem", true},
        {"/etc/ssl/private/ssl_cert-snakeoil.key", true},
        {"/etc/ssl/100%.pem", true},
        {expanded.certPath, false},
        {"/etc/ssl/cert.pem\\", false},
        {"#/etc/ssl/cert.pem", false},
        {"/etc/ssl/a;b.pem", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validFTPTLSPath(c.path), c.valid) << c.path;
    }
}

}  // namespace
}  // namespace tamrel::ftp
