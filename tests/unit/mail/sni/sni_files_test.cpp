#include "mail/sni/sni_files.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mail {
namespace {

namespace stdfs = std::filesystem;

void touch(const std::string& path) {
    ASSERT_TRUE(fs::writeFileAtomic(path, "x", 0600));
}

TEST(SNIFiles, OnlyDomainsWithAReachableCertificateAndKeyAreConfigured) {
    test::TempDir dir;
    for (const char* name : {"b.test.pem", "b.test.key", "a.test.pem", "a.test.key",
                             "nokey.test.pem", "bad name.pem", "bad name.key", "README"}) {
        touch(dir / name);
    }
    // A lineage that is gone leaves links that lead nowhere.
    stdfs::create_symlink(dir / "gone/fullchain.pem", dir / "stale.test.pem");
    touch(dir / "stale.test.key");
    stdfs::create_symlink(dir / "a.test.key", dir / "linked.test.key");
    stdfs::create_symlink(dir / "a.test.pem", dir / "linked.test.pem");

    EXPECT_EQ(configuredSNIDomains(dir.path()),
              (std::vector<std::string>{"a.test", "b.test", "linked.test"}));
    EXPECT_TRUE(configuredSNIDomains(dir / "missing").empty());
}

TEST(SNIFiles, CountsEachNameOnceOverBothDirectories) {
    test::TempDir postfix;
    test::TempDir dovecot;
    EXPECT_EQ(countExistingSNIEntries(postfix.path(), dovecot.path()), 0);
    touch(postfix / "a.test.pem");
    touch(postfix / "a.test.key");
    touch(dovecot / "a.test.pem");
    touch(dovecot / "only-dovecot.test.pem");
    touch(dovecot / "c.test.key");
    EXPECT_EQ(countExistingSNIEntries(postfix.path(), dovecot.path()), 2);
    EXPECT_EQ(countExistingSNIEntries(postfix / "missing", dovecot.path()), 2);
}

TEST(SNIFiles, MapAndSnippetTextsFollowTheDovecotVersion) {
    const std::vector<std::string> domains{"a.test", "b.test"};
    EXPECT_EQ(sniMapText(domains),
              "a.test /etc/postfix/sni/a.test.key /etc/postfix/sni/a.test.pem\n"
              "b.test /etc/postfix/sni/b.test.key /etc/postfix/sni/b.test.pem\n");
    EXPECT_EQ(sniMapText({}), "");

    const std::string header = "# Veltrax — Mail SNI (auto-generated, do not edit)\n";
    EXPECT_EQ(dovecotSNISnippet({"a.test"}, {2, 3}),
              header +
                  "local_name a.test {\n  ssl_cert = </etc/dovecot/sni/a.test.pem\n"
                  "  ssl_key = </etc/dovecot/sni/a.test.key\n}\n\n");
    const std::string newSyntax = header +
                                  "local_name a.test {\n"
                                  "  ssl_server_cert_file = /etc/dovecot/sni/a.test.pem\n"
                                  "  ssl_server_key_file = /etc/dovecot/sni/a.test.key\n}\n\n";
    EXPECT_EQ(dovecotSNISnippet({"a.test"}, {2, 4}), newSyntax);
    EXPECT_EQ(dovecotSNISnippet({"a.test"}, {3, 0}), newSyntax);
    EXPECT_EQ(dovecotSNISnippet({}, {2, 3}), header);
    EXPECT_EQ(disabledDovecotSNISnippet.size(), 84u);
}

}  // namespace
}  // namespace tamrel::mail
