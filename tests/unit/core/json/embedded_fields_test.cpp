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

// A mount as an answer gives it: what is not known is left out rather than written as null.
struct MountFacts {
    std::optional<std::string> fsType;
    std::optional<std::uint64_t> freeBytes;
    static constexpr auto fields() {
        return std::tuple{leftOutWhenEmpty("fs_type", &MountFacts::fsType),
                          leftOutWhenEmpty("free_bytes", &MountFacts::freeBytes)};
    }
};
struct MountAnswer {
    std::string path;
    MountFacts facts;
    std::string changetype;
    std::vector<std::string> top;
    std::optional<std::string> note;
    static constexpr auto fields() {
        using A = MountAnswer;
        return std::tuple{field("path", &A::path), embedded("mount_", &A::facts),
                          leftOutWhenEmpty("changetype", &A::changetype),
                          leftOutWhenEmpty("top", &A::top), field("note", &A::note)};
    }
};

// An unset optional, an empty text and an empty list are left out, in an embedded record too; a
// set optional is written even when it holds zero or nothing, and a plain optional field still
// writes null. Binding reads the keys as a plain field would.
TEST(LeftOutWhenEmpty, WritesOnlyWhatHoldsSomething) {
    MountAnswer answer{.path = "/b"};
    EXPECT_EQ(dumpJson(toJson(answer)), R"({"path":"/b","note":null})");

    answer.facts = {.fsType = "", .freeBytes = 0};
    answer.changetype = "REPLACE";
    answer.top = {"CVE-1"};
    const std::string full =
        R"({"path":"/b","mount_fs_type":"","mount_free_bytes":0,"changetype":"REPLACE",)"
        R"("top":["CVE-1"],"note":null})";
    EXPECT_EQ(dumpJson(toJson(answer)), full);

    auto bound = bindJson<MountAnswer>(full);
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(dumpJson(toJson(*bound)), full);
    bound = bindJson<MountAnswer>(R"({"mount_fs_type":null,"changetype":"","top":[]})");
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(dumpJson(toJson(*bound)), R"({"path":"","note":null})");
    EXPECT_EQ(bindJson<MountAnswer>(R"({"mount_free_bytes":"5"})").error().text(),
              R"(field "mount_free_bytes": cannot bind JSON string into a whole number)");
    EXPECT_EQ(fieldKey<MountAnswer>(&MountFacts::freeBytes), "mount_free_bytes");
}

}  // namespace
}  // namespace tamrel
