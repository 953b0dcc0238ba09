/*
 * Feeds FTP TLS configuration text to hardenedFTPTLSText and checks the text and certificate path
 * that come back. The weak input is cut from the output of renderFTPTLSSnippet, so a full repair
 * can be compared with that same renderer. A result without a value means there is nothing to
 * change.
 */
#include <gtest/gtest.h>

#include "ftp/tls/ftp_tls.hpp"
#include "startup/ftp/ftp_tls_repairs.hpp"

namespace tamrel::startup {
namespace {

constexpr std::string_view cert = "/etc/letsencrypt/live/ftp.example.com/fullchain.pem";
constexpr std::string_view key = "/etc/letsencrypt/live/ftp.example.com/privkey.pem";

// The route's drop-in as an earlier version wrote it: TLS optional and no chain line.
std::string looseRouteDropin() {
    std::string text = ftp::renderFTPTLSSnippet(cert, key);
    // Cuts from the chain line up to TLSOptions, so the renderer must write them in that order.
    text.erase(text.find("  TLSCertificateChainFile"),
               text.find("  TLSOptions") - text.find("  TLSCertificateChainFile"));
    // 29 is the length of the text searched for: 11 letters, 16 spaces and "on".
    text.replace(text.find("TLSRequired                on"), 29, "TLSRequired                off");
    return text;
}

TEST(FTPTLSHardening, ARealCertificateRequiresTLSAndGainsTheChainInTheRoutesForm) {
    auto hardened = hardenedFTPTLSText(looseRouteDropin());
    ASSERT_TRUE(hardened);
    EXPECT_EQ(hardened->text, ftp::renderFTPTLSSnippet(cert, key));
    EXPECT_EQ(hardened->certPath, cert);
    EXPECT_FALSE(hardenedFTPTLSText(hardened->text)) << "a tight drop-in needs nothing";
}

TEST(FTPTLSHardening, SnakeoilAnywhereKeepsTLSOptional) {
    EXPECT_FALSE(hardenedFTPTLSText(ftpTLSFallbackText));
    // The word in a mere comment is enough to leave the text alone.
    EXPECT_FALSE(hardenedFTPTLSText("# was ssl-cert-snakeoil.pem\n" + looseRouteDropin()));
}

TEST(FTPTLSHardening, ACommentAfterTheCertificateGivesNoChainLineButRequiresTLS) {
    std::string text = looseRouteDropin();
    // Inserted before the newline, so the comment ends the certificate's own line.
    text.insert(text.find('\n', text.find("TLSRSACertificateFile")), " # renewed by certbot");
    auto hardened = hardenedFTPTLSText(text);
    ASSERT_TRUE(hardened);
    EXPECT_EQ(hardened->certPath, "");
    EXPECT_EQ(hardened->text.find("TLSCertificateChainFile"), std::string::npos);
    EXPECT_NE(hardened->text.find("  TLSRequired                on\n"), std::string::npos);
    EXPECT_EQ(hardened->text.find("off"), std::string::npos);
}

}  // namespace
}  // namespace tamrel::startup
