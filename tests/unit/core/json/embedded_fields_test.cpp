#include <gtest/gtest.h>

#include "core/json/bind.hpp"

namespace tamrel {
namespace {

struct PhpLimits {
    std::string memoryLimit;
    std::int64_t maxExecutionTime = 0;
    static constexpr auto fields() {
        return std::tuple{requiredField("memory_limit", &PhpLimits::memoryLimit),
                          field("max_execution_time", &PhpLimits::maxExecutionTime)};
    }
};

// The limits between two own fields, behind a prefix.
struct SiteBody {
    std::string domain;
    PhpLimits php;
    std::int64_t port = 0;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &SiteBody::domain),
                          embedded("php_", &SiteBody::php), field("port", &SiteBody::port)};
    }
};

// The same limits without a prefix, themselves embedded one level further.
struct PoolBody {
    PhpLimits limits;
    static constexpr auto fields() { return std::tuple{embedded(&PoolBody::limits)}; }
};
struct PoolRequest {
    PoolBody pool;
    static constexpr auto fields() { return std::tuple{embedded("pool_", &PoolRequest::pool)}; }
};

// An embedded record's keys are the parent's own: read flat, written flat in the listed order,
// failing with the full key like any other field.
TEST(EmbeddedFields, BindWriteAndFail) {
    struct Case {
        const char* body;
        const char* error;  // empty: binds and writes the body back as it was
    };
    const Case cases[] = {
        {R"({"domain":"a.test","php_memory_limit":"128M","php_max_execution_time":30,"port":80})",
         ""},
        {R"({"domain":"a.test","port":80})", R"(field "php_memory_limit" is required)"},
        {R"({"domain":"a.test","php_memory_limit":""})", R"(field "php_memory_limit" is required)"},
        // a nested object is not the embedded record
        {R"({"domain":"a.test","php":{"memory_limit":"128M"}})",
         R"(field "php_memory_limit" is required)"},
        {R"({"domain":"a.test","php_memory_limit":"1M","php_max_execution_time":"30"})",
         R"(field "php_max_execution_time": cannot bind JSON string into a whole number)"},
        // fields fail in the listed order, across the embedding
        {R"({"php_max_execution_time":"30"})", R"(field "domain" is required)"},
        {R"({"domain":"a.test","php_memory_limit":"1M","port":"80"})",
         R"(field "port": cannot bind JSON string into a whole number)"},
    };
    for (const Case& c : cases) {
        auto bound = bindJson<SiteBody>(c.body);
        if (*c.error == '\0') {
            ASSERT_TRUE(bound) << c.body << ": " << bound.error().text();
            EXPECT_EQ(bound->php.memoryLimit, "128M");
            EXPECT_EQ(bound->php.maxExecutionTime, 30);
            EXPECT_EQ(dumpJson(toJson(*bound)), c.body);
        } else {
            ASSERT_FALSE(bound) << c.body;
            EXPECT_EQ(bound.error().text(), c.error) << c.body;
        }
    }
}

TEST(EmbeddedFields, PrefixesCompose) {
    auto bound = bindJson<PoolRequest>(R"({"pool_memory_limit":"64M"})");
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(bound->pool.limits.memoryLimit, "64M");
    EXPECT_EQ(dumpJson(toJson(*bound)),
              R"({"pool_memory_limit":"64M","pool_max_execution_time":0})");
    EXPECT_EQ(bindJson<PoolRequest>("{}").error().text(),
              R"(field "pool_memory_limit" is required)");

    EXPECT_EQ(fieldKey<SiteBody>(&PhpLimits::maxExecutionTime), "php_max_execution_time");
    EXPECT_EQ(fieldKey<PoolRequest>(&PhpLimits::memoryLimit), "pool_memory_limit");
    EXPECT_EQ(fieldKey<PoolBody>(&PhpLimits::memoryLimit), "memory_limit");
    EXPECT_EQ(fieldKey(&SiteBody::port), "port");
}

}  // namespace
}  // namespace tamrel
