/*
 * Binds small JSON bodies into a record whose field list carries rules, and checks which values
 * pass and what a refusal says. The rules stand in the record's fields(); the first test sends one
 * key per body through bindJsonValue and looks for a fragment of the error text, often with values
 * on both sides of a limit. The second test drives JsonBinder by hand, because it has to look at
 * the record itself after a failed bind, where the first sees only the error.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json/bind.hpp"

namespace tamrel {
namespace {

// The order matters: the refusal lists the values as they stand here, "none, may, encrypt". It is
// constexpr at namespace scope so that the constexpr fields() below can refer to it.
constexpr std::string_view levels[] = {"none", "may", "encrypt"};

struct Nested {
    std::string name;
    static constexpr auto fields() { return std::tuple{field("name", &Nested::name)}; }
};

// The fields are declared with field and none with requiredField, so a body holding a single key
// can bind and a refusal comes from that key's value alone.
struct RuledRequest {
    std::string plain;
    // Newline and carriage return are refused here, as is a length of 1025 bytes; spaces, quotes
    // and backslashes pass. The same newline is accepted in plain, which has no rule of its own.
    std::string password;
    // Two limits apply, and the cases keep them apart: 4096 slashes break the total without
    // holding a long name, while "public_html/" plus 256 letters is 268 bytes, far below the
    // total, and breaks only the name limit.
    std::string path;
    std::string domain;
    std::string email;
    std::string realm;
    std::string level;
    // The one text here that may hold a NUL: "a\0b" binds in this field and is refused in plain.
    std::string binary;
    // On a list the rule applies to the elements, so one overlong label in the second entry
    // refuses the whole field.
    std::vector<std::string> aliases;
    std::map<std::string, std::string> env;
    Json raw;
    Nested nested;
    int port = 0;
    std::int64_t perHour = 0;
    // The range is checked only when a number is given: null binds, 0 is refused.
    std::optional<int> workers;
    double threshold = 0;
    std::vector<int> ports;
    // Bounded on one side only, so -5 passes and 1025 does not.
    std::int64_t quota = 0;
    unsigned count = 0;
    static constexpr auto fields() {
        using R = RuledRequest;
        // Fields are read in this order and reading stops at the first failure; the last test
        // relies on password standing before port.
        return std::tuple{
            field("plain", &R::plain),
            field("password", &R::password).password(),
            field("path", &R::path).path(),
            field("domain", &R::domain).domain(),
            field("email", &R::email).email(),
            field("realm", &R::realm).maxLength(8),
            field("level", &R::level).oneOf(levels),
            field("binary", &R::binary).nulCheckedByRoute(),
            field("aliases", &R::aliases).domain(),
            field("env", &R::env),
            field("raw", &R::raw),
            field("nested", &R::nested),
            field("port", &R::port).range(1, 65535),
            field("per_hour", &R::perHour).range(0, 1000000),
            field("workers", &R::workers).range(1, 64),
            field("threshold", &R::threshold).range(0, 1000),
            field("ports", &R::ports).range(1, 65535),
            field("quota", &R::quota).atMost(1024),
            field("count", &R::count).atLeast(1),
        };
    }
};

std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}

// Each case sets one key; the error must name the field (with a nested record's key in front).
TEST(FieldRules, RefusesWhatBreaksTheDeclaredRule) {
    // 63 bytes is the longest DNS label. Four of them and three dots give 4 * 63 + 3 = 255 bytes;
    // cut to 253, the last label keeps 61. The labels are therefore valid in both cases, and only
    // the total length decides.
    const std::string label63 = repeated('a', 63);
    const std::string longDomain = label63 + "." + label63 + "." + label63 + "." + label63;  // 255
    struct Case {
        const char* key;
        Json value;
        bool ok;
        // A part of the error text, not the whole of it; unused when ok is true.
        const char* errorPart;
    };
    // Texts with a NUL are built with an explicit length, since a plain literal would end at the
    // NUL and the case would test nothing. The length must count the NUL: "a\0b" is 3.
    const Case cases[] = {
        // NUL anywhere a text is read
        {"plain", std::string("a\0b", 3), false, "field \"plain\" must not contain a NUL"},
        {"password", std::string("\0Long-Secret-Pass", 17), false, "\"password\" must not"},
        {"path", std::string("public_html/x.php\0.txt", 22), false, "\"path\" must not contain"},
        {"aliases", Json::array({"a.test", std::string("b\0", 2)}), false, "\"aliases\" must not"},
        {"env", Json{{"K", std::string("v\0", 2)}}, false, "\"env\" must not contain a NUL"},
        {"env", Json{{std::string("K\0", 2), "v"}}, false, "\"env\" must not contain a NUL"},
        {"raw", Json{{"a", Json::array({std::string("\0", 1)})}}, false, "\"raw\" must not"},
        {"nested", Json{{"name", std::string("x\0", 2)}}, false, "nested.field \"name\" must"},
        {"binary", std::string("a\0b", 3), true, ""},
        // passwords: line breaks and a bound
        {"password", "Str0ng-Pass\nRest", false, "\"password\" must not contain a line break"},
        {"password", "Str0ng-Pass\rRest", false, "line break"},
        {"password", "with spaces and 'quotes' \\ %", true, ""},
        {"plain", "two\nlines", true, ""},
        {"password", repeated('p', 1024), true, ""},
        {"password", repeated('p', 1025), false, "\"password\" is longer than 1024 bytes"},
        // paths: PATH_MAX and NAME_MAX
        {"path", "public_html/" + repeated('n', 255), true, ""},
        {"path", "public_html/" + repeated('n', 256), false, "file name longer than 255"},
        {"path", repeated('/', 4095), true, ""},
        {"path", repeated('/', 4096), false, "\"path\" is longer than 4095 bytes"},
        // domains and addresses: the DNS limits
        {"domain", longDomain.substr(0, 253), true, ""},
        {"domain", longDomain, false, "\"domain\" is longer than 253 bytes"},
        {"domain", repeated('a', 64) + ".test", false, "label longer than 63"},
        {"aliases", Json::array({"ok.test", repeated('a', 64) + ".test"}), false, "label"},
        {"email", repeated('u', 64) + "@example.test", true, ""},
        {"email", repeated('u', 65) + "@example.test", false, "local part longer than 64"},
        {"email", "u@" + repeated('a', 64) + ".test", false, "label longer than 63"},
        // free text with a stated bound, enumerated values
        {"realm", "12345678", true, ""},
        {"realm", "123456789", false, "\"realm\" is longer than 8 bytes"},
        {"level", "may", true, ""},
        {"level", "nonsense-level", false, "\"level\" must be one of: none, may, encrypt"},
        // numeric ranges, both ends included, every number kind
        {"port", 1, true, ""},
        {"port", 65535, true, ""},
        {"port", 0, false, "\"port\" must be between 1 and 65535"},
        {"port", 65536, false, "between 1 and 65535"},
        {"per_hour", std::numeric_limits<std::int64_t>::min(), false, "between 0 and 1000000"},
        {"per_hour", 1000000, true, ""},
        {"workers", 0, false, "\"workers\" must be between 1 and 64"},
        {"workers", nullptr, true, ""},
        {"threshold", 1e40, false, "\"threshold\" must be between 0 and 1000"},
        {"threshold", 18446744073709551615ULL, false, "between 0 and 1000"},
        {"threshold", 999.5, true, ""},
        {"ports", Json::array({22, 0}), false, "\"ports\" must be between 1 and 65535"},
        {"quota", -5, true, ""},
        {"quota", 1025, false, "\"quota\" must be at most 1024"},
        {"count", 0, false, "\"count\" must be at least 1"},
    };
    for (const Case& c : cases) {
        Json body = Json::object();
        body[c.key] = c.value;
        auto bound = bindJsonValue<RuledRequest>(body);
        // Shortened because some values run to 4096 bytes and would flood a failure message.
        std::string shown = dumpJson(body).substr(0, 120);
        if (c.ok) {
            EXPECT_TRUE(bound) << shown << ": " << bound.error().text();
            continue;
        }
        // ASSERT rather than EXPECT: the lines below read the error, which exists only when the
        // bind failed.
        ASSERT_FALSE(bound) << shown;
        EXPECT_EQ(bound.error().code(), ErrorCode::invalidInput) << shown;
        EXPECT_NE(bound.error().text().find(c.errorPart), std::string::npos)
            << shown << ": " << bound.error().text();
    }
}

// A refused value leaves no part of itself behind: the text before a NUL is not the value.
TEST(FieldRules, TheBinderKeepsNoPartOfARefusedText) {
    // Starts with an empty password and port 0, so a value written by the binder would show up
    // below.
    RuledRequest record;
    // 16 bytes: 11 before the NUL, the NUL, and 4 after it. The port is valid, so it stays 0 only
    // if reading ends at the password.
    Json body = {{"password", std::string("Str0ng-Pass\0Rest", 16)}, {"port", 22}};
    JsonBinder binder(body);
    binder.record(record);
    EXPECT_FALSE(binder.error().empty());
    EXPECT_EQ(record.password, "");
    EXPECT_EQ(record.port, 0);  // later fields are not read
}

}  // namespace
}  // namespace tamrel
