// The sender rate table: one user's line replaced, added at the end or dropped, the rest kept in
// order and trimmed.
#include <gtest/gtest.h>

#include "runtimes/ratelimit/rate_limit_table.hpp"

namespace tamrel::runtimes {
namespace {

TEST(RateLimitTable, OneUsersLineChanges) {
    struct Case {
        const char* table;
        const char* user;
        std::int64_t limit;
        const char* want;
    };
    const Case cases[] = {
        {"", "web1", 100, "web1 100\n"},
        {"web1 100\nweb10 50\nweb2 7\n", "web1", 200, "web10 50\nweb2 7\nweb1 200\n"},
        {"web1 100\nweb10 50\n", "web1", 0, "web10 50\n"},
        {"web1 100\nweb10 50\n", "web1", -3, "web10 50\n"},
        {"web1 100\n", "web1", 0, ""},
        {"  # limits\n\n\tweb2 7  \r\nweb1\t9\n", "web1", 5, "# limits\nweb2 7\nweb1 5\n"},
        {"web2 7", "web3", 0, "web2 7\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rateLimitTableWith(c.table, c.user, c.limit), c.want)
            << c.table << " / " << c.user << " " << c.limit;
    }
}

}  // namespace
}  // namespace tamrel::runtimes
