/*
 * Checks that isIPv4Address takes plain dotted decimal only: no prefix, no surrounding space, no
 * leading zero, no hexadecimal part and no IPv6 form, not even one that maps an IPv4 address.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/ip_text.hpp"

namespace tamrel::net {
namespace {

TEST(IPv4Address, OnlyFourDottedDecimalPartsPass) {
    for (const char* good : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "192.0.2.10"}) {
        EXPECT_TRUE(isIPv4Address(good)) << good;
    }
    // The last entry is 9 bytes long, so the NUL and the x after it reach the function.
    const std::vector<std::string> bad = {"",           "1.2.3",
                                          "1.2.3.4.5",  "256.1.1.1",
                                          "01.2.3.4",   "1.2.3.4/32",
                                          " 1.2.3.4",   "1.2.3.4 ",
                                          "::1",        "::ffff:1.2.3.4",
                                          "0x7f.0.0.1", "localhost",
                                          "1.2.3.4;",   std::string("1.2.3.4\0x", 9)};
    for (const std::string& text : bad) EXPECT_FALSE(isIPv4Address(text)) << text;
}

}  // namespace
}  // namespace tamrel::net
