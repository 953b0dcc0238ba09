// The certificate-chain audit and the renewal pin on the real paths under /etc, which the sandbox
// makes private to this test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/certchain/cert_chain_audit.hpp"
#include "core/certchain/preferred_chain.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::put;
using Paths = std::vector<std::string>;

const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

void link(const std::string& target, const std::string& path) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    stdfs::create_symlink(target, path);
}

class CertChainHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These paths are the host's own: touch them only inside the sandbox.
        const char* sandbox = std::getenv("SANDBOX");
        if (sandbox == nullptr || std::string(sandbox) != "1") GTEST_SKIP() << "needs the sandbox";
        for (const char* dir : {"/etc/letsencrypt", "/etc/ssl/certs/custom", "/etc/postfix/sni",
                                "/etc/dovecot/sni", "/etc/tamrel/ssl"}) {
            stdfs::remove_all(dir);
        }
    }
};

TEST_F(CertChainHostTest, AuditListsServedFilesInOrderAndReportsShortChains) {
    put("/etc/letsencrypt/live/b.test/fullchain.pem", cert);
    put("/etc/letsencrypt/live/a.test/fullchain.pem", cert + cert);
    put("/etc/letsencrypt/live/README", "not a certificate directory");
    link("/etc/letsencrypt/archive/c.test/fullchain1.pem",
         "/etc/letsencrypt/live/c.test/fullchain.pem");
    put("/etc/ssl/certs/custom/shop.test/fullchain.pem", "");
    put("/etc/postfix/sni/mail.a.test.pem", cert);
    put("/etc/postfix/sni/mail.a.test.key", "a key");
    put("/etc/dovecot/sni/mail.a.test.pem", cert + cert);
    link("/etc/tamrel/ssl/missing.crt", "/etc/tamrel/ssl/panel.crt");

    EXPECT_EQ(certChainFilesToAudit(), (Paths{
                                           "/etc/letsencrypt/live/a.test/fullchain.pem",
                                           "/etc/letsencrypt/live/b.test/fullchain.pem",
                                           "/etc/letsencrypt/live/c.test/fullchain.pem",
                                           "/etc/ssl/certs/custom/shop.test/fullchain.pem",
                                           "/etc/postfix/sni/mail.a.test.pem",
                                           "/etc/dovecot/sni/mail.a.test.pem",
                                       }));
    Paths failing = {
        "/etc/letsencrypt/live/b.test/fullchain.pem",
        "/etc/letsencrypt/live/c.test/fullchain.pem",  // a link that leads nowhere cannot be read
        "/etc/ssl/certs/custom/shop.test/fullchain.pem",
        "/etc/postfix/sni/mail.a.test.pem",
    };
    EXPECT_EQ(auditCertChains(), failing);

    // Once the panel link leads to a file, that file is audited too.
    put("/etc/tamrel/ssl/missing.crt", cert);
    failing.push_back("/etc/tamrel/ssl/panel.crt");
    EXPECT_EQ(auditCertChains(), failing);

    stdfs::remove_all("/etc/letsencrypt");
    stdfs::remove_all("/etc/ssl/certs/custom");
    stdfs::remove_all("/etc/postfix/sni");
    stdfs::remove_all("/etc/tamrel/ssl");
    EXPECT_TRUE(auditCertChains().empty());
}

TEST_F(CertChainHostTest, PinsEachRenewalFileOnceKeepingModeAndOwner) {
    ensureCertbotPreferredChain();  // no renewal directory: nothing to do, nothing fails

    const std::string dir = "/etc/letsencrypt/renewal/";
    const std::string plain = "version = 2.1.0\n[renewalparams]\nauthenticator = nginx\n";
    const std::string chosen = "[renewalparams]\n# preferred_chain = Other Root\n";
    put(dir + "a.test.conf", plain);
    ASSERT_EQ(::chmod((dir + "a.test.conf").c_str(), 0640), 0);
    ASSERT_EQ(::chown((dir + "a.test.conf").c_str(), 4321, 4322), 0);
    put(dir + "b.test.conf", chosen);
    put(dir + "a.test.conf.bak", plain);
    stdfs::create_directories(dir + "sub.conf");

    ensureCertbotPreferredChain();
    const std::string pinned =
        "version = 2.1.0\n[renewalparams]\npreferred_chain = ISRG Root X1\nauthenticator = nginx\n";
    EXPECT_EQ(fileText(dir + "a.test.conf"), pinned);
    EXPECT_EQ(modeOf(dir + "a.test.conf"), 0640u);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "a.test.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(fileText(dir + "b.test.conf"), chosen);
    EXPECT_EQ(fileText(dir + "a.test.conf.bak"), plain);

    ensureCertbotPreferredChain();
    EXPECT_EQ(fileText(dir + "a.test.conf"), pinned);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), {}), 4);  // no temporary file left
}

}  // namespace
}  // namespace tamrel
