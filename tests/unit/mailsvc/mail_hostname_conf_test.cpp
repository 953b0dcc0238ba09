/*
 * Checks on plain strings how dovecotSSLConfFor points Dovecot's certificate settings at a given
 * pair.
 */
#include <gtest/gtest.h>

#include "mailsvc/hostname/mail_hostname.hpp"

namespace tamrel::mailsvc::hostname {
namespace {

// Old and new key names are both rewritten, each in its own form: ssl_cert with a < before the
// path, ssl_server_cert_file without. Commented lines and longer names stay.
TEST(MailHostnameConf, CertificateLinesArePointedAtThePairAndCommentsStay) {
    const MailCertPair pair{"/c.pem", "/k.pem"};
    EXPECT_EQ(dovecotSSLConfFor("ssl = yes\n  ssl_cert = </old.pem\nssl_key=</old.key\n"
                                "#ssl_cert = </x\nssl_cert_username_field = cn\n"
                                "ssl_server_cert_file = /o\n\tssl_server_key_file=/o\n",
                                pair),
              "ssl = yes\nssl_cert = </c.pem\nssl_key = </k.pem\n#ssl_cert = </x\n"
              "ssl_cert_username_field = cn\nssl_server_cert_file = /c.pem\n"
              "ssl_server_key_file = /k.pem\n");
    EXPECT_EQ(dovecotSSLConfFor("#ssl_cert = </x\n#ssl_key = </y", pair),
              "#ssl_cert = </x\n#ssl_key = </y");
}

}  // namespace
}  // namespace tamrel::mailsvc::hostname
