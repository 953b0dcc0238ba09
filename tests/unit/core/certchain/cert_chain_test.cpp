#include "core/certchain/cert_chain.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::TempDir;

// Certificate blocks are counted, not parsed, so placeholder bodies stand for real ones.
const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

TEST(CertChain, CountsBlocksAndNamesTheCountOfAShortChain) {
    TempDir dir;
    std::string leaf = dir.write("leaf.pem", cert);
    std::string empty = dir.write("empty.pem", "");
    std::string chain = dir.write("chain.pem", cert + cert);
    std::string keyAndCert = dir.write(
        "mixed.pem",
        std::string("-----BEGIN PRIVATE KEY-----\nAA\n-----END PRIVATE KEY-----\n") + cert);

    EXPECT_EQ(countPEMCerts(chain).value(), 2);
    EXPECT_EQ(countPEMCerts(keyAndCert).value(), 1);
    EXPECT_TRUE(verifyCertChain(chain));

    auto leafOnly = verifyCertChain(leaf);
    ASSERT_FALSE(leafOnly);
    EXPECT_EQ(leafOnly.error().text(),
              "chain at " + leaf + " is leaf-only (1 cert) \u2014 intermediate missing");
    auto none = verifyCertChain(empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "chain at " + empty + " is leaf-only (0 cert) \u2014 intermediate missing");
}

TEST(CertChain, PassesTheReadErrorOnUnchanged) {
    TempDir dir;
    auto counted = countPEMCerts(dir / "missing.pem");
    ASSERT_FALSE(counted);
    auto verified = verifyCertChain(dir / "missing.pem");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text(), counted.error().text());
    EXPECT_TRUE(errorIs(verified.error(), ErrorCode::notFound));
}

}  // namespace
}  // namespace tamrel
