// The ProFTPD repairs of the start-up run against the real ProFTPD: a fresh host gets its chroot,
// TLS, banner and virtual-user drop-ins byte for byte, accepted by "proftpd -t", after which a
// virtual user logs in, sees the generic banner and stays in its home; a second start writes
// and reloads nothing; a real certificate makes TLS required; an auth drop-in the test refuses
// is put back; and a host without ProFTPD's drop-in directory is left alone.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/proftpd/proftpd_paths.hpp"
#include "core/proftpd/proftpd_test_run.hpp"
#include "ftp/accounts/ftp_account_repair.hpp"
#include "ftp/accounts/ftp_passwd.hpp"
#include "ftp/tls/ftp_tls.hpp"
#include "ftp/tls/proftpd_mod_tls.hpp"
#include "startup/ftp/ftp_tls_repairs.hpp"
#include "startup/ftp/proftpd_auth_file.hpp"
#include "startup/ftp/proftpd_dropins.hpp"
#include "startup/ftp/proftpd_repairs.hpp"
#include "startup/certs/snakeoil_pair.hpp"
#include "support/files.hpp"
#include "support/ftp_login.hpp"
#include "support/ftp_server.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* certFile = "/etc/ssl/ftp-startup/cert.pem";
constexpr const char* keyFile = "/etc/ssl/ftp-startup/key.pem";

// The systemctl calls since `before` that change ProFTPD's state.
std::vector<std::string> proftpdChangesSince(size_t before) {
    std::vector<std::string> changes;
    for (const std::string& call : callsSince(before)) {
        if (call.ends_with(" proftpd") && !call.starts_with("is-")) changes.push_back(call);
    }
    return changes;
}

void expectProftpdAccepts() {
    auto tested = configtest::proftpd();
    EXPECT_TRUE(tested.ok()) << tested.said();
    EXPECT_THAT(std::string(tested.said()), Not(HasSubstr("fatal")));
}

class FtpRepairs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell(
            "grep -qw \"$(hostname)\" /etc/hosts || echo \"127.0.1.1 $(hostname)\" >> /etc/hosts");
        shell(
            fmt::format("mkdir -p /etc/ssl/ftp-startup && openssl req -x509 -newkey rsa:2048 "
                        "-nodes -keyout {} -out {} -days 2 -subj /CN=localhost 2>/dev/null",
                        keyFile, certFile));
        // The agent makes Debian's pair before its start-up run; the TLS fallback names it.
        startup::ensureSnakeoilPair();
        ftp::ensureProftpdModTLSLoaded();
        addFtpCustomer("fern");
        shell("systemctl start proftpd");
    }
};

TEST_F(FtpRepairs, AFreshHostGetsEveryDropinAndASecondStartChangesNothing) {
    size_t before = systemctlCalls().size();
    startup::runProftpdRepairs();
    EXPECT_EQ(fileText(proftpd::chrootConf()), startup::proftpdChrootText);
    EXPECT_EQ(fileText(ftp::ftpTLSSnippetPath), startup::ftpTLSFallbackText);
    EXPECT_EQ(fileText(proftpd::identConf()), startup::proftpdIdentText);
    EXPECT_EQ(fileText(proftpd::authConf()), startup::proftpdAuthText);
    EXPECT_EQ(modeOf(proftpd::groupFile()), 0640u);
    EXPECT_EQ(modeOf(proftpd::chrootConf()), 0644u);
    expectProftpdAccepts();
    // Every drop-in and the module list changed: one restart takes them all in.
    EXPECT_THAT(proftpdChangesSince(before), ::testing::ElementsAre("restart proftpd"));

    struct stat first {};
    ASSERT_EQ(::stat(proftpd::authConf(), &first), 0);
    before = systemctlCalls().size();
    startup::applyProftpdFollowUp(startup::ensureFTPTLSHardened());
    EXPECT_THAT(proftpdChangesSince(before), ::testing::IsEmpty());
    struct stat second {};
    ASSERT_EQ(::stat(proftpd::authConf(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the converged drop-in was rewritten";

    // A virtual user of the user file logs in, is greeted generically and stays in its home.
    addFtpLogin("fern_web", "Secret123", "fern");
    FtpResult listing = ftpCurl("fern_web", "Secret123", "/", "-v");
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_THAT(listing.output, HasSubstr("220 FTP Server ready."));
    EXPECT_THAT(listing.output, Not(HasSubstr("ProFTPD")));
    FtpResult escape = ftpCurl("fern_web", "Secret123", "/../../");
    EXPECT_EQ(escape.status, 0) << escape.output;
    EXPECT_EQ(escape.output, ftpCurl("fern_web", "Secret123", "/").output)
        << "a path above the home lists the home itself";
}

TEST_F(FtpRepairs, ARealCertificateRequiresTLSOnceAndPlainLoginsFail) {
    std::string loose = ftp::renderFTPTLSSnippet(certFile, keyFile);
    loose.erase(loose.find("  TLSCertificateChainFile"),
                loose.find("  TLSOptions") - loose.find("  TLSCertificateChainFile"));
    loose.replace(loose.find("TLSRequired                on"), 29,
                  "TLSRequired                off");
    ASSERT_TRUE(fs::writeFileAtomic(ftp::ftpTLSSnippetPath, loose, 0644));
    shell("systemctl reload proftpd");
    if (!ftp::ftpUserExists("fern_web")) addFtpLogin("fern_web", "Secret123", "fern");

    size_t before = systemctlCalls().size();
    startup::applyProftpdFollowUp(startup::ensureFTPTLSConfig() | startup::ensureFTPTLSHardened());
    EXPECT_EQ(fileText(ftp::ftpTLSSnippetPath), ftp::renderFTPTLSSnippet(certFile, keyFile));
    EXPECT_THAT(proftpdChangesSince(before), ::testing::ElementsAre("reload proftpd"));
    expectProftpdAccepts();
    EXPECT_NE(ftpCurl("fern_web", "Secret123", "/").status, 0) << "plain FTP is refused";
    FtpResult tls = ftpCurl("fern_web", "Secret123", "/", "--ssl-reqd -k");
    EXPECT_EQ(tls.status, 0) << tls.output;

    before = systemctlCalls().size();
    startup::applyProftpdFollowUp(startup::ensureFTPTLSHardened());
    EXPECT_THAT(proftpdChangesSince(before), ::testing::IsEmpty());
    ASSERT_TRUE(fs::writeFileAtomic(ftp::ftpTLSSnippetPath, startup::ftpTLSFallbackText, 0644));
    shell("systemctl reload proftpd");
}

TEST_F(FtpRepairs, AnAuthDropinTheTestRefusesIsPutBackAndProftpdKeepsRunning) {
    const std::string offByOne = std::string(startup::proftpdAuthText) + "\n";
    ASSERT_TRUE(fs::writeFileAtomic(proftpd::authConf(), offByOne, 0644));
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/proftpd/conf.d/zz-broken.conf", "NoSuchDirective on\n", 0644));
    size_t before = systemctlCalls().size();
    {
        StdoutCapture log;
        startup::applyProftpdFollowUp(startup::ensureProftpdAuthFile());
        EXPECT_THAT(log.text(),
                    HasSubstr("ensureProftpdAuthFile: config test failed, rolled back"));
    }
    EXPECT_EQ(fileText(proftpd::authConf()), offByOne);
    EXPECT_THAT(proftpdChangesSince(before), ::testing::IsEmpty());

    stdfs::remove("/etc/proftpd/conf.d/zz-broken.conf");
    startup::applyProftpdFollowUp(startup::ensureProftpdAuthFile());
    EXPECT_EQ(fileText(proftpd::authConf()), startup::proftpdAuthText);
    EXPECT_THAT(proftpdChangesSince(before), ::testing::ElementsAre("restart proftpd"));
}

// A change is said to be in force only once the reload or restart that puts it there has
// succeeded; a failed one says so instead.
TEST_F(FtpRepairs, SuccessLinesFollowTheReloadOrRestartThatPutsAChangeInForce) {
    const std::string chrootLine = "hardening: ProFTPD chroot + passive ports enforced";
    const std::string authLine =
        "ensureProftpdAuthFile: configured ProFTPD AuthUserFile for virtual FTP accounts";
    ASSERT_TRUE(fs::writeFileAtomic(proftpd::chrootConf(), "# an older drop-in\n", 0644));
    ASSERT_TRUE(fs::writeFileAtomic(proftpd::authConf(), "# an older drop-in\n", 0644));
    injectSystemctlFailure("restart proftpd");
    {
        StdoutCapture log;
        startup::applyProftpdFollowUp(startup::ensureProftpdAuthFile() |
                                      startup::ensureProftpdChroot());
        EXPECT_THAT(log.text(), HasSubstr("hardening: proftpd restart failed"));
        EXPECT_THAT(log.text(), Not(HasSubstr(chrootLine)));
        EXPECT_THAT(log.text(), Not(HasSubstr(authLine)));
    }
    clearSystemctlFailures();
    EXPECT_EQ(fileText(proftpd::chrootConf()), startup::proftpdChrootText);

    ASSERT_TRUE(fs::writeFileAtomic(proftpd::chrootConf(), "# an older drop-in\n", 0644));
    ASSERT_TRUE(fs::writeFileAtomic(proftpd::authConf(), "# an older drop-in\n", 0644));
    {
        StdoutCapture log;
        startup::applyProftpdFollowUp(startup::ensureProftpdAuthFile() |
                                      startup::ensureProftpdChroot());
        EXPECT_THAT(log.text(), HasSubstr(chrootLine));
        EXPECT_THAT(log.text(), HasSubstr(authLine));
    }
    expectProftpdAccepts();

    // Not running: nothing is reloaded, so nothing is said to be enforced.
    shell("systemctl stop proftpd");
    ASSERT_TRUE(fs::writeFileAtomic(proftpd::chrootConf(), "# an older drop-in\n", 0644));
    {
        StdoutCapture log;
        startup::applyProftpdFollowUp(startup::ensureProftpdChroot());
        EXPECT_THAT(log.text(), Not(HasSubstr(chrootLine)));
    }
    EXPECT_EQ(fileText(proftpd::chrootConf()), startup::proftpdChrootText);
    shell("systemctl start proftpd");
}

// An account that still runs with the web server's ids but whose home no customer owns is left
// as it is, and the repair says so.
TEST_F(FtpRepairs, AnAccountTheOwnerLookupRefusesIsLoggedAndLeftAsItIs) {
    const std::string line =
        "stray:$6$x$y:33:33:FTP User:/var/www/customers/nosuchcustomer/x:/bin/false\n";
    const std::string before = fileText(ftp::ftpPasswdPath);
    ASSERT_TRUE(fs::writeFileAtomic(ftp::ftpPasswdPath, line, 0640));
    StdoutCapture log;
    ftp::fixFTPAccountUIDs();
    EXPECT_THAT(log.text(), HasSubstr("fixFTPAccountUIDs: account left with the web server's ids"));
    EXPECT_THAT(log.text(), HasSubstr("\"user\":\"stray\""));
    EXPECT_EQ(fileText(ftp::ftpPasswdPath), line);
    ASSERT_TRUE(fs::writeFileAtomic(ftp::ftpPasswdPath, before, 0640));
}

TEST_F(FtpRepairs, AHostWithoutTheDropinDirectoryIsLeftAlone) {
    // A directory of the sandbox's overlay moves by copy.
    shell("mv /etc/proftpd/conf.d /etc/proftpd/conf.d.away");
    stdfs::remove(proftpd::groupFile());
    startup::runProftpdRepairs();
    EXPECT_FALSE(stdfs::exists("/etc/proftpd/conf.d"));
    EXPECT_FALSE(stdfs::exists(proftpd::groupFile()));
    shell("mv /etc/proftpd/conf.d.away /etc/proftpd/conf.d");
}

}  // namespace
}  // namespace tamrel::test
