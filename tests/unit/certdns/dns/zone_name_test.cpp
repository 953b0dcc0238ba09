#include "certdns/dns/zone_name.hpp"

#include <gtest/gtest.h>

namespace tamrel::certdns {
namespace {

TEST(CanonicalZone, TrimsLowersAndEndsInOneDot) {
    EXPECT_EQ(canonicalZone("  Example.COM \t"), "example.com.");
    EXPECT_EQ(canonicalZone("example.com."), "example.com.");
    EXPECT_EQ(canonicalZone(""), ".");
    EXPECT_EQ(canonicalZone("example.com.."), "example.com..");
}

TEST(ZoneNameAllowed, OnlyPlainLabels) {
    for (const char* good :
         {"example.com.", "a.", "xn--bcher-kva.example.", "_dmarc.example.", "a-b.c_d.0."}) {
        EXPECT_TRUE(zoneNameAllowed(good)) << good;
    }
    for (const char* bad :
         {".", "..", "...", "example..com.", ".example.", "example.com..", "-example.com.", "a.-b.",
          "a/b.", "a?b.", "a%2fb.", "a b.", "example.com", "a\\b.", "a\nb."}) {
        EXPECT_FALSE(zoneNameAllowed(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel::certdns
