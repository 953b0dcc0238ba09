#include <gtest/gtest.h>

#include "certdns/server/mail_ssl.hpp"

namespace tamrel::certdns {
namespace {

TEST(DovecotSSLSnippet, FollowsTheDovecotVersion) {
    const std::string older =
        "# tamrel — Mail SSL\nssl = required\nssl_cert = </c.pem\nssl_key = </k.pem\n"
        "ssl_min_protocol = TLSv1.2\nssl_prefer_server_ciphers = yes\n";
    const std::string newer =
        "# tamrel — Mail SSL\nssl = required\nssl_server_cert_file = /c.pem\n"
        "ssl_server_key_file = /k.pem\nssl_min_protocol = TLSv1.2\n";
    EXPECT_EQ(dovecotSSLSnippetText("/c.pem", "/k.pem", {2, 3}), older);
    EXPECT_EQ(dovecotSSLSnippetText("/c.pem", "/k.pem", {2, 4}), newer);
    EXPECT_EQ(dovecotSSLSnippetText("/c.pem", "/k.pem", {3, 0}), newer);
    EXPECT_EQ(dovecotSSLSnippetText("", "", {2, 3}).size(), 125u - 4u);
    EXPECT_EQ(dovecotSSLSnippetText("", "", {2, 4}).size(), 115u - 4u);
}

}  // namespace
}  // namespace tamrel::certdns
