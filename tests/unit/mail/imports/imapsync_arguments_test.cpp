#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/imports/imapsync_fallback.hpp"

namespace tamrel::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// The values following each `flag` in `argv`, in order.
std::vector<std::string> valuesOf(const std::vector<std::string>& argv, const std::string& flag) {
    std::vector<std::string> values;
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == flag) values.push_back(argv[i + 1]);
    }
    return values;
}

// The copy program connects to the address the name was checked to stand for, so a name that
// answers differently the second time leads nowhere else; the certificate is still verified
// against the name, which is also the name asked for. An address given as such stands alone.
TEST(ImapsyncArguments, ConnectToTheCheckedAddressAndVerifyTheName) {
    ImportSource named{.host = "imap.example.com",
                       .address = "192.0.2.7",
                       .port = 993,
                       .user = "old@example.com",
                       .ssl = true};
    auto argv = imapsyncArguments("ann@local.test", named, "import-1", "/tmp/a.pw", "/tmp/b.pw");
    EXPECT_THAT(valuesOf(argv, "--host1"), ElementsAre("192.0.2.7"));
    EXPECT_THAT(valuesOf(argv, "--sslargs1"),
                ElementsAre("SSL_verify_mode=1", "SSL_verifycn_scheme=imap",
                            "SSL_hostname=imap.example.com", "SSL_verifycn_name=imap.example.com"));
    EXPECT_THAT(argv, IsSupersetOf({"--ssl1", "--nolog"}));
    EXPECT_EQ(std::ranges::count(argv, std::string("imap.example.com")), 0);

    ImportSource literal = named;
    literal.host = literal.address = "2001:db8::7";
    literal.ssl = false;
    argv = imapsyncArguments("ann@local.test", literal, "import-1", "/tmp/a.pw", "/tmp/b.pw");
    EXPECT_THAT(valuesOf(argv, "--host1"), ElementsAre("2001:db8::7"));
    EXPECT_THAT(valuesOf(argv, "--sslargs1"),
                ElementsAre("SSL_verify_mode=1", "SSL_verifycn_scheme=imap"));
    EXPECT_EQ(argv.back(), "--tls1");
}

}  // namespace
}  // namespace tamrel::mail
