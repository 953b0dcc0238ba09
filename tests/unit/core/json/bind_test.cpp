#include <gtest/gtest.h>

#include "core/json/bind.hpp"

namespace tamrel {
namespace {

struct Limits {
    int cpu = 0;
    static constexpr auto fields() { return std::tuple{field("cpu", &Limits::cpu)}; }
};

struct SampleRequest {
    std::string username;
    int port = 0;
    bool enabled = false;
    std::vector<std::string> aliases;
    std::optional<bool> waf;
    double ratio = 0;
    Limits limits;
    static constexpr auto fields() {
        using R = SampleRequest;
        return std::tuple{
            requiredField("username", &R::username),
            field("port", &R::port),
            field("enabled", &R::enabled),
            field("aliases", &R::aliases),
            field("waf", &R::waf),
            field("ratio", &R::ratio),
            field("limits", &R::limits),
        };
    }
};

struct RequiredKinds {
    int port = 0;
    bool enabled = false;
    std::vector<std::string> aliases;
    static constexpr auto fields() {
        using R = RequiredKinds;
        return std::tuple{requiredField("port", &R::port), requiredField("enabled", &R::enabled),
                          requiredField("aliases", &R::aliases)};
    }
};

TEST(BindJson, AcceptsAndIgnoresUnknownKeys) {
    auto r = bindJson<SampleRequest>(
        R"({"username":"web1","port":8080,"enabled":true,"aliases":["a","b"],"waf":false,)"
        R"("ratio":1,"limits":{"cpu":2},"unknown":{"x":1}})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->username, "web1");
    EXPECT_EQ(r->port, 8080);
    EXPECT_TRUE(r->enabled);
    EXPECT_EQ(r->aliases, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r->waf, false);
    EXPECT_EQ(r->ratio, 1.0);
    EXPECT_EQ(r->limits.cpu, 2);

    auto nulls = bindJson<SampleRequest>(R"({"username":"u","waf":null,"port":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->waf.has_value());
    EXPECT_EQ(nulls->port, 0);
}

TEST(BindJson, Failures) {
    const char* bodies[] = {
        "",                                       // empty body
        "{",                                      // not JSON
        "[1]",                                    // not an object
        R"({"username":""})",                     // required text empty
        R"({})",                                  // required text absent
        R"({"username":5})",                      // wrong type
        R"({"username":"u","port":"80"})",        // number as text
        R"({"username":"u","port":1.5})",         // fraction into a whole number
        R"({"username":"u","port":3000000000})",  // out of range
        R"({"username":"u","enabled":1})",        // number into a flag
        R"({"username":"u","aliases":"a"})",      // text into a list
        R"({"username":"u","aliases":[1]})",      // wrong element type
        R"({"username":"u","limits":{"cpu":"x"}})",
    };
    for (const char* body : bodies) {
        auto r = bindJson<SampleRequest>(body);
        EXPECT_FALSE(r) << body;
    }
    auto nested = bindJson<SampleRequest>(R"({"username":"u","limits":{"cpu":"x"}})");
    EXPECT_NE(nested.error().text().find("limits.field \"cpu\""), std::string::npos)
        << nested.error().text();
}

TEST(BindJson, RequiredZeroValues) {
    struct Case {
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {R"({"port":1,"enabled":true,"aliases":[]})", true},  // an empty list is present
        {R"({"port":0,"enabled":true,"aliases":[]})", false},
        {R"({"port":1,"enabled":false,"aliases":[]})", false},
        {R"({"port":1,"enabled":true})", false},
        {R"({"port":1,"enabled":true,"aliases":null})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(bool(bindJson<RequiredKinds>(c.body)), c.ok) << c.body;
}

// A request body reads as the library's own parser reads it, and fails where that one does.
TEST(ParseRequestObject, ReadsWhatTheLibraryReads) {
    const char* bodies[] = {
        R"({"a":{"b":[1,-2,3.5,{"c":[[],{}]}],"d":null},"e":true,"f":"x\u00e9\n"})",
        R"({"k":1,"k":{"later":"wins"},"z":[18446744073709551615,-9223372036854775808,1e300]})",
        R"(null)",
        R"( {"deep":[[[[{"x":[{"y":"z"}]}]]]]} )",
    };
    for (const char* body : bodies) {
        auto parsed = parseRequestObject(body);
        ASSERT_TRUE(parsed) << body << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, Json::parse(body)) << body;
        EXPECT_EQ(dumpJson(*parsed), dumpJson(Json::parse(body))) << body;
    }
    const char* broken[] = {"", "{", R"({"a":1}x)", R"({"a":[1,]})", R"({"a" 1})", "\"\\x\""};
    for (const char* body : broken) EXPECT_FALSE(parseRequestObject(body)) << body;
    EXPECT_EQ(parseRequestObject("").error().text(), "request body is empty");
    EXPECT_EQ(parseRequestObject("[1]").error().text(),
              "request body must be a JSON object, not array");
}

struct Upload {
    std::string content;
    std::vector<std::string> names;
    Json options;
    static constexpr auto fields() {
        return std::tuple{requiredField("content", &Upload::content),
                          field("names", &Upload::names),
                          requiredField("options", &Upload::options)};
    }
};

// A parsed body given up to the binder hands its texts over instead of copying them, so a large
// text is held once; what it binds is the same as from a kept value.
TEST(BindJson, ParsedBodyGivesItsTextsToTheRecord) {
    std::string large(1 << 20, 'x');
    Json parsed = {{"content", large}, {"names", {large}}, {"options", {{"mode", "fast"}}}};
    const char* contentBytes = parsed["content"].get_ref<const std::string&>().data();
    const char* nameBytes = parsed["names"][0].get_ref<const std::string&>().data();

    auto kept = bindJsonValue<Upload>(parsed);
    auto taken = bindJsonValue<Upload>(std::move(parsed));
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_EQ(taken->content.data(), contentBytes);
    EXPECT_EQ(taken->names.at(0).data(), nameBytes);
    EXPECT_EQ(taken->content, kept->content);
    EXPECT_EQ(taken->names, kept->names);
    EXPECT_EQ(taken->options, kept->options);

    // a required raw value that was moved out still counts as given; an absent or null one not
    EXPECT_TRUE(bindJson<Upload>(R"({"content":"c","options":{}})"));
    EXPECT_FALSE(bindJson<Upload>(R"({"content":"c"})"));
    EXPECT_FALSE(bindJson<Upload>(R"({"content":"c","options":null})"));
}

struct Answer {
    std::string name;
    std::vector<Limits> parts;
    Limits total;
    static constexpr auto fields() {
        return std::tuple{field("name", &Answer::name), field("parts", &Answer::parts),
                          field("total", &Answer::total)};
    }
};

// One field list reads a record and writes it back: same keys, listed order, nested records.
TEST(RecordFields, WriteBackWhatTheyRead) {
    const std::string text = R"({"name":"a","parts":[{"cpu":1},{"cpu":2}],"total":{"cpu":3}})";
    auto bound = bindJson<Answer>(text);
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(toJson(*bound).dump(), text);
    EXPECT_EQ(fieldKey(&Answer::total), "total");
    EXPECT_EQ(fieldKey(&SampleRequest::ratio), "ratio");
}

struct SparseAnswer {
    std::optional<bool> waf;
    std::optional<Limits> limits;
    std::optional<std::vector<Limits>> parts;
    static constexpr auto fields() {
        return std::tuple{field("waf", &SparseAnswer::waf), field("limits", &SparseAnswer::limits),
                          field("parts", &SparseAnswer::parts)};
    }
};

// An optional field keeps its key: unset writes null (an absent key reads as unset), set writes
// the value as a plain field would, records and lists of records included.
TEST(RecordFields, OptionalFieldsWriteNullWhenUnset) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"waf":false,"limits":{"cpu":0},"parts":[]})",
         R"({"waf":false,"limits":{"cpu":0},"parts":[]})"},
        {R"({"waf":true,"limits":{"cpu":2},"parts":[{"cpu":1}]})",
         R"({"waf":true,"limits":{"cpu":2},"parts":[{"cpu":1}]})"},
        {R"({"waf":null,"limits":null,"parts":null})",
         R"({"waf":null,"limits":null,"parts":null})"},
        {"{}", R"({"waf":null,"limits":null,"parts":null})"},
    };
    for (const auto& [body, written] : cases) {
        auto bound = bindJson<SparseAnswer>(body);
        ASSERT_TRUE(bound) << body << ": " << bound.error().text();
        EXPECT_EQ(dumpJson(toJson(*bound)), written) << body;
    }
}

}  // namespace
}  // namespace tamrel
