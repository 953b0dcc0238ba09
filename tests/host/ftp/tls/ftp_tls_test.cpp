// FTP over TLS against a real ProFTPD: the TLS module switched on in ProFTPD's module list for
// each shape that list may have, with a change ProFTPD's own test refuses put back byte for
// byte; the TLS snippet for an openssl-made pair, after which FTPS logins work and plain ones
// fail; and the pairs and configurations refused with the previous snippet left in place.
#include <sys/mount.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "ftp/tls/proftpd_mod_tls.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/ftp_server.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* modulesConf = "/etc/proftpd/modules.conf";
constexpr const char* snippetPath = "/etc/proftpd/conf.d/01-tamrel-tls.conf";
constexpr const char* certFile = "/etc/ssl/ftp/cert.pem";
constexpr const char* keyFile = "/etc/ssl/ftp/key.pem";
constexpr const char* otherKeyFile = "/etc/ssl/ftp/other-key.pem";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class FtpTlsTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The package's own module list, which a first start has already changed here.
        debianModules = fileText("/usr/share/proftpd/templates/modules.conf");
        ASSERT_TRUE(fs::writeFileAtomic(modulesConf, debianModules, 0644));
        ASSERT_THAT(debianModules, HasSubstr("\n#LoadModule mod_tls.c\n"));
        shell(fmt::format(
            "mkdir -p /etc/ssl/ftp && openssl req -x509 -newkey rsa:2048 -nodes -keyout {} -out "
            "{} -days 2 -subj /CN=localhost 2>/dev/null && openssl genpkey -algorithm RSA -out "
            "{} 2>/dev/null",
            keyFile, certFile, otherKeyFile));
        addFtpCustomer("dora");
        startProftpd();
        startAgent();
    }

    static HttpResponse apply(const std::string& cert, const std::string& key) {
        return client->put("/api/v1/ftp/tls", {{"cert_path", cert}, {"key_path", key}});
    }
    static size_t reloads() {
        return std::ranges::count(systemctlCalls(), std::string("reload proftpd"));
    }

    static inline std::string debianModules;
};

TEST_F(FtpTlsTest, TheModuleListLoadsTheTlsModuleWhateverShapeItHas) {
    const std::string loadLine = "LoadModule mod_tls.c\n";
    const std::string withoutLine = replaced(debianModules, "#LoadModule mod_tls.c\n", "");
    std::string noFinalLineFeed = withoutLine;
    while (noFinalLineFeed.ends_with('\n')) noFinalLineFeed.pop_back();
    struct Case {
        std::string name, before, after;
    };
    const std::vector<Case> cases = {
        {"loaded with leading blanks",
         replaced(debianModules, "#LoadModule mod_tls.c", "   LoadModule mod_tls.c"),
         replaced(debianModules, "#LoadModule mod_tls.c", "   LoadModule mod_tls.c")},
        {"commented out", debianModules,
         replaced(debianModules, "#LoadModule mod_tls.c", "LoadModule mod_tls.c")},
        {"commented out with blanks",
         replaced(debianModules, "#LoadModule mod_tls.c", "  #  LoadModule mod_tls.c"),
         replaced(debianModules, "#LoadModule mod_tls.c", "LoadModule mod_tls.c")},
        {"absent", withoutLine, withoutLine + loadLine},
        {"absent, no final line feed", noFinalLineFeed, noFinalLineFeed + "\n" + loadLine},
    };
    for (const Case& c : cases) {
        std::ofstream(modulesConf) << c.before;
        size_t calls = systemctlCalls().size();
        ftp::ensureProftpdModTLSLoaded();
        EXPECT_EQ(fileText(modulesConf), c.after) << c.name;
        EXPECT_EQ(runShell("proftpd -t").status, 0) << c.name;
        bool changed = c.before != c.after;
        EXPECT_EQ(callsSince(calls).size(), changed ? 2u : 0u) << c.name;
        if (changed) {
            EXPECT_THAT(callsSince(calls), Contains("restart proftpd")) << c.name;
        }
    }
}

TEST_F(FtpTlsTest, AModuleListProftpdRefusesOrAMissingModuleLeavesTheListByteForByte) {
    // Valid while the module is not loaded, refused once it is.
    std::ofstream("/etc/proftpd/conf.d/zz-needs-tls.conf")
        << "<IfModule mod_tls.c>\n  TLSNoSuchDirective on\n</IfModule>\n";
    std::ofstream(modulesConf) << debianModules;
    size_t calls = systemctlCalls().size();
    ftp::ensureProftpdModTLSLoaded();
    EXPECT_EQ(fileText(modulesConf), debianModules);
    EXPECT_THAT(callsSince(calls), Not(Contains("restart proftpd")));
    shell("rm /etc/proftpd/conf.d/zz-needs-tls.conf");

    ASSERT_EQ(::mount("none", "/usr/lib/proftpd", "tmpfs", 0, nullptr), 0);
    ftp::ensureProftpdModTLSLoaded();
    ::umount("/usr/lib/proftpd");
    EXPECT_EQ(fileText(modulesConf), debianModules);
    EXPECT_THAT(callsSince(calls), ::testing::IsEmpty());
}

TEST_F(FtpTlsTest, ThePanelsPairMakesTlsRequired) {
    std::ofstream(modulesConf) << debianModules;
    ftp::ensureProftpdModTLSLoaded();
    ASSERT_EQ(
        client
            ->post("/api/v1/ftp/accounts", {{"username", "dora_ftp"},
                                            {"password", "pw-9"},
                                            {"home_dir", "/var/www/customers/dora/public_html"}})
            .status,
        201);
    ASSERT_EQ(ftpCurl("dora_ftp", "pw-9", "/").status, 0);

    size_t before = reloads();
    for (int round = 0; round < 2; ++round) {
        HttpResponse applied = apply(certFile, keyFile);
        ASSERT_EQ(applied.status, 200) << applied.body;
        EXPECT_EQ(applied.json()["message"], "ProFTPD TLS konfiguriert");
    }
    EXPECT_EQ(reloads(), before + 2);
    EXPECT_EQ(fileText(snippetPath),
              "# Managed by tamrel Sitedesk — do not edit manually.\n"
              "<IfModule mod_tls.c>\n"
              "  TLSEngine                  on\n"
              "  TLSLog                     /var/log/proftpd/tls.log\n"
              "  TLSProtocol                TLSv1.2 TLSv1.3\n"
              "  TLSCipherSuite             HIGH:!aNULL:!MD5\n"
              "  TLSRSACertificateFile      /etc/ssl/ftp/cert.pem\n"
              "  TLSRSACertificateKeyFile   /etc/ssl/ftp/key.pem\n"
              "  TLSCertificateChainFile    /etc/ssl/ftp/cert.pem\n"
              "  TLSOptions                 AllowClientRenegotiations\n"
              "  TLSRequired                on\n"
              "</IfModule>\n");
    EXPECT_EQ(modeOf(snippetPath), 0644u);

    // ProFTPD takes the reload's HUP in its own time.
    FtpResult tls;
    EXPECT_TRUE(wait::until(60s, [&] {
        tls = ftpCurl("dora_ftp", "pw-9", "/", "--ssl-reqd -k");
        return tls.status == 0;
    })) << tls.output;
    FtpResult plain = ftpCurl("dora_ftp", "pw-9", "/");
    EXPECT_NE(plain.status, 0) << plain.output;
}

TEST_F(FtpTlsTest, RefusedPairsAndConfigurationsKeepThePreviousSnippet) {
    const std::string previous = "# the previous snippet\n";
    std::ofstream(snippetPath) << previous;
    struct Case {
        std::string cert, key;
        long status;
        std::string error, message;
    };
    const std::vector<Case> cases = {
        {"/nope/cert.pem", "/etc/ssl/ftp/key;.pem", 400, "invalid path",
         "Pfad enthält ungültige Zeichen"},
        {"/etc/ssl/ftp/my cert.pem", keyFile, 400, "invalid path",
         "Pfad enthält ungültige Zeichen"},
        {"/nope/cert.pem", keyFile, 400, "/nope/cert.pem: No such file or directory",
         "Zertifikatsdatei nicht gefunden"},
        {certFile, "/nope/key.pem", 400, "/nope/key.pem: No such file or directory",
         "Zertifikatsdatei nicht gefunden"},
        {"/etc/ssl/ftp", keyFile, 400, "/etc/ssl/ftp: not a regular file",
         "Zertifikatsdatei nicht gefunden"},
        {keyFile, keyFile, 400, "/etc/ssl/ftp/key.pem: no PEM certificate",
         "Zertifikat und Schlüssel passen nicht zusammen"},
        {certFile, certFile, 400, "/etc/ssl/ftp/cert.pem: no PEM private key",
         "Zertifikat und Schlüssel passen nicht zusammen"},
        {certFile, otherKeyFile, 400,
         "private key /etc/ssl/ftp/other-key.pem does not belong to certificate "
         "/etc/ssl/ftp/cert.pem",
         "Zertifikat und Schlüssel passen nicht zusammen"},
    };
    size_t before = reloads();
    for (const Case& c : cases) {
        HttpResponse refused = apply(c.cert, c.key);
        EXPECT_EQ(refused.status, c.status) << c.cert << " " << c.key;
        EXPECT_EQ(refused.json()["error"], c.error);
        EXPECT_EQ(refused.json()["message"], c.message);
        EXPECT_EQ(fileText(snippetPath), previous);
    }

    // A configuration ProFTPD's own test refuses is never reloaded: the snippet goes back.
    std::ofstream("/etc/proftpd/conf.d/zz-broken.conf") << "NoSuchDirective on\n";
    HttpResponse broken = apply(certFile, keyFile);
    EXPECT_EQ(broken.status, 500) << broken.body;
    EXPECT_EQ(broken.json()["message"], "ProFTPD-Konfigurationstest fehlgeschlagen");
    EXPECT_THAT(broken.json()["error"].get<std::string>(), StartsWith("proftpd -t: "));
    EXPECT_EQ(fileText(snippetPath), previous);
    shell("rm " + std::string(snippetPath));
    EXPECT_EQ(apply(certFile, keyFile).status, 500);
    EXPECT_EQ(runShell(std::string("test -e ") + snippetPath).status, 1);
    shell("rm /etc/proftpd/conf.d/zz-broken.conf");
    EXPECT_EQ(reloads(), before);

    // A failed reload is answered; the tested snippet stays for the next start.
    shell("systemctl stop proftpd");
    HttpResponse stopped = apply(certFile, keyFile);
    EXPECT_EQ(stopped.status, 500);
    EXPECT_EQ(stopped.json()["message"], "ProFTPD konnte nicht neu geladen werden");
    EXPECT_THAT(fileText(snippetPath), HasSubstr("/etc/ssl/ftp/cert.pem"));
    shell("systemctl start proftpd");
}

}  // namespace
}  // namespace tamrel::test
