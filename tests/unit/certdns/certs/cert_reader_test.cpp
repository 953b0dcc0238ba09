/*
 * Reads generated certificates back through the certificate functions: what is reported about a
 * file, whether it covers a set of names for long enough, and whether an uploaded pair can be
 * used. The certificates are made in a temporary directory for each test, with the names, lifetime
 * or key size that test depends on. Note the meaning of the results: the coverage checks return
 * true for yes, while checkCustomPair returns a refusal, so an empty result is the good one.
 */
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/certs/cert_reader.hpp"
#include "certdns/certs/custom_pair.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::certdns {
namespace {

using test::makeTestCert;
using ::testing::ElementsAre;

TEST(CertReader, DescribesNameAndAlternativeNames) {
    test::TempDir dir;
    auto named = makeTestCert(dir / "named", "Example.TEST", {"example.test", "shop.example.test"});
    auto unnamed = makeTestCert(dir / "unnamed", "", {"a.example.test", "b.example.test"});
    ASSERT_FALSE(named.certPath.empty());

    // The common name is reported in lower case and left out of the alternative names, so
    // Example.TEST leaves only shop.example.test there.
    auto info = parseCertFile(named.certPath, named.keyPath, "custom");
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ((*info)["domain"], "example.test");
    EXPECT_EQ((*info)["san_names"], Json::array({"shop.example.test"}));
    EXPECT_EQ((*info)["cert_type"], "custom");
    EXPECT_THAT((*info)["expires_at"].get<std::string>(), ::testing::EndsWith("Z"));

    // Without a common name the first alternative name becomes the domain and the rest stay in the
    // list.
    info = parseCertFile(unnamed.certPath, unnamed.keyPath, "letsencrypt");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["domain"], "a.example.test");
    EXPECT_EQ((*info)["san_names"], Json::array({"b.example.test"}));

    // A file whose first block is a key is no certificate.
    EXPECT_FALSE(parseCertFile(named.keyPath, named.keyPath, "custom"));
    EXPECT_EQ(parseCertFile(dir.write("empty.pem", "nothing"), "", "custom").error().text(),
              "no PEM block in " + (dir / "empty.pem"));
}

TEST(CertReader, CoverageNeedsThirtyDaysAndEveryExactName) {
    test::TempDir dir;
    // 31 and 29 days lie on either side of the thirty-day limit.
    auto longer =
        makeTestCert(dir / "31", "example.test", {"example.test", "shop.example.test"}, 31);
    auto shorter = makeTestCert(dir / "29", "example.test", {"example.test"}, 29);
    auto wildcard = makeTestCert(dir / "w", "example.test", {"*.example.test", "example.test"});

    // Requested names are trimmed and compared without case.
    EXPECT_TRUE(certCoversAllValid(longer.certPath, {"example.test", " SHOP.example.test "}));
    EXPECT_FALSE(certCoversAllValid(longer.certPath, {"example.test", "other.test"}));
    EXPECT_FALSE(certCoversAllValid(shorter.certPath, {"example.test"}));
    // The wildcard would serve shop.example.test, but only names listed literally count.
    EXPECT_FALSE(certCoversAllValid(wildcard.certPath, {"example.test", "shop.example.test"}));
    // A file that cannot be read counts as not covering, with no separate error.
    EXPECT_FALSE(certCoversAllValid(dir / "missing.pem", {"example.test"}));

    EXPECT_TRUE(certFileCoversDomain(longer.certPath, "SHOP.EXAMPLE.TEST"));
    EXPECT_FALSE(certFileCoversDomain(wildcard.certPath, "mail.example.test"));
}

TEST(CustomPair, RefusesWhatNginxCouldNotLoad) {
    test::TempDir dir;
    auto one = makeTestCert(dir / "one", "one.test", {"one.test"});
    auto two = makeTestCert(dir / "two", "two.test", {"two.test"});
    const std::string cert = *fs::readFile(one.certPath);
    const std::string key = *fs::readFile(one.keyPath);
    const std::string otherKey = *fs::readFile(two.keyPath);
    const std::string otherCert = *fs::readFile(two.certPath);

    EXPECT_FALSE(checkCustomPair(cert, key, ""));
    // The chain is a certificate unrelated to the pair: it has to parse, but no link to cert_pem
    // is required.
    EXPECT_FALSE(checkCustomPair(cert, key, otherCert));
    EXPECT_EQ(checkCustomPair(cert, otherKey, "")->error, "key_pem does not match cert_pem");
    // A certificate in place of the key is reported as an unreadable key, not as a mismatch.
    EXPECT_EQ(checkCustomPair(cert, cert, "")->error, "invalid key_pem");
    // The PEM frame is well formed here, but its content is no certificate.
    EXPECT_EQ(
        checkCustomPair("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key, "")
            ->error,
        "invalid cert_pem");
    EXPECT_EQ(checkCustomPair(cert, key, "not pem")->error, "invalid chain_pem");

    // RSA keys need 2048 bits at least.
    auto weak = test::makeRSATestPem(dir.path(), "weak.test", 1024);
    auto strong = test::makeRSATestPem(dir.path(), "strong.test", 2048);
    // The key belongs to its certificate, so its size is the only reason left to refuse the pair.
    auto refused = checkCustomPair(weak.cert, weak.key, "");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "key_pem is an RSA key of 1024 bits; at least 2048 are required");
    EXPECT_EQ(refused->message, "RSA-Schlüssel unter 2048 Bit werden nicht angenommen");
    EXPECT_FALSE(checkCustomPair(strong.cert, strong.key, ""));
}

}  // namespace
}  // namespace tamrel::certdns
