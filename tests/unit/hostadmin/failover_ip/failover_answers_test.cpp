// The failover routes' answers: keys, value types and order.
#include "hostadmin/failover_ip/failover_answers.hpp"

#include <gtest/gtest.h>

namespace tamrel::hostadmin {
namespace {

TEST(FailoverAnswers, KeysAndTheHostPrefixOfEachFamily) {
    auto v4 = parseFailoverAddress("192.0.2.10");
    auto v6 = parseFailoverAddress("2001:db8::10");
    // Both results are dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(v4 && v6);
    // The answers are compared as text, which also fixes the key order. The method appears
    // although only reachable is set, and the prefix follows the family: 32 for IPv4, 128 for
    // IPv6.
    const struct {
        Json answer;
        std::string_view want;
    } cases[] = {
        {toJson(FailoverPreflight{.reachable = true}), R"({"reachable":true,"method":"tcp+icmp"})"},
        {toJson(failoverActivated(*v4, "eth0")),
         R"({"address":"192.0.2.10","prefix":32,"interface":"eth0"})"},
        {toJson(failoverActivated(*v6, "ens3")),
         R"({"address":"2001:db8::10","prefix":128,"interface":"ens3"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpJson(c.answer), c.want);
}

}  // namespace
}  // namespace tamrel::hostadmin
