/*
 * Checks how the parameters of an audit log request become an AuditLogQuery: each case goes into a
 * fake GET request, is parsed from its context and compared field by field. A limit or offset that
 * is out of range or no number takes its default instead of causing an error, while the text
 * parameters arrive unchanged.
 */
#include "security/waf/log_query.hpp"

#include <gtest/gtest.h>

#include "core/http/context.hpp"
#include "support/fake_request.hpp"

namespace tamrel::security::waf {
namespace {

AuditLogQuery queryOf(std::map<std::string, std::string> params) {
    test::FakeRequest request;
    request.queryValues = std::move(params);
    http::Context ctx(http::Method::get, "/api/v1/waf/logs", request);
    return logQueryFromRequest(ctx);
}

TEST(LogQuery, LimitAndOffsetOutsideTheirRangesFallBack) {
    struct Case {
        std::map<std::string, std::string> params;
        size_t limit;
        size_t offset;
    };
    // The limit is accepted from 1 to 1000, so 1001 gives the default 50 and not the nearest
    // bound. The offset 99999999999999999999 does not fit 64 bits and gives 0.
    for (const Case& c : {
             Case{{}, 50, 0},
             Case{{{"limit", "1"}, {"offset", "7"}}, 1, 7},
             Case{{{"limit", "1000"}}, 1000, 0},
             Case{{{"limit", "0"}, {"offset", "-3"}}, 50, 0},
             Case{{{"limit", "1001"}, {"offset", "x"}}, 50, 0},
             Case{{{"limit", "ten"}, {"offset", ""}}, 50, 0},
             Case{{{"limit", ""}, {"offset", "99999999999999999999"}}, 50, 0},
         }) {
        AuditLogQuery q = queryOf(c.params);
        EXPECT_EQ(q.limit, c.limit);
        EXPECT_EQ(q.offset, c.offset);
    }
    AuditLogQuery q =
        queryOf({{"domain", "Shop.test"}, {"q", "942"}, {"sort", "uri"}, {"order", "desc"}});
    EXPECT_EQ(q.domain, "Shop.test");
    EXPECT_EQ(q.text, "942");
    EXPECT_EQ(q.sortKey, "uri");
    EXPECT_EQ(q.order, "desc");
}

}  // namespace
}  // namespace tamrel::security::waf
