/*
 * Checks which values may be written into a configuration file without changing its meaning. The
 * answer depends on the syntax of the file and on the form of the value: a word must stay one
 * token, while a text may hold spaces. Tables of good and bad values run through the same check,
 * and a last test fixes the wording of the errors, which name the value and the character at
 * fault.
 */
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/config_value.hpp"

namespace tamrel::text {
namespace {

using S = ConfigSyntax;
using F = ValueForm;

TEST(ConfigValue, ValuesThatStayOneValuePass) {
    // The same character can be fine in one place and refused in another. "Members area" passes as
    // an nginx text, while "a b" fails as an nginx word; "#" passes inside a URL, while a postfix
    // map key must not start with it.
    const std::vector<std::tuple<S, F, std::string>> good = {
        {S::nginx, F::word, "www.example.test"},
        {S::nginx, F::word, "https://example.test/a?b=c#top"},
        {S::nginx, F::text, "Members area"},
        {S::apache, F::word, "/var/www/customers/ann/public_html"},
        {S::proftpd, F::word, "/srv/ftp/ann"},
        {S::fail2ban, F::word, "2001:db8::/32"},
        {S::systemdUnit, F::text, "/usr/bin/node server.js --port 3000"},
        {S::cron, F::text, "php /var/www/customers/ann/cron.php > /dev/null 2>&1"},
        {S::postfixMap, F::word, "ann@example.test"},
        {S::postfixMap, F::text, "smtp:[relay.example.test]:587"},
    };
    for (const auto& [syntax, form, value] : good) {
        EXPECT_TRUE(checkConfigValue("value", value, syntax, form)) << value;
    }
}

TEST(ConfigValue, BreakersAndDelimitersAreRefused) {
    // The length 9 keeps the NUL and the "x" after it; built from the literal alone, the string
    // would end before the NUL. NUL, line feed, carriage return and vertical tab are refused even
    // in a text. Other entries are special to one syntax only, such as "%" in a cron line, which
    // cron turns into a line break.
    const std::vector<std::tuple<S, F, std::string>> bad = {
        {S::fail2ban, F::word, std::string("1.2.3.4\0x", 9)},
        {S::nginx, F::text, "a\nb"},
        {S::cron, F::text, "true\rfalse"},
        {S::apache, F::text, "vertical\vtab"},
        {S::nginx, F::word, "tab\there"},
        {S::postfixMap, F::word, "#ann@example.test"},
        {S::nginx, F::word, "example.test;"},
        {S::nginx, F::word, "a b"},
        {S::nginx, F::text, "realm\" ; deny all"},
        {S::nginx, F::text, "}"},
        {S::apache, F::word, "</VirtualHost>"},
        {S::apache, F::text, "${APACHE_LOG_DIR}"},
        {S::apache, F::text, "line\\"},
        {S::proftpd, F::text, "%{env:HOME}"},
        {S::fail2ban, F::word, "1.2.3.4,5.6.7.8"},
        {S::fail2ban, F::text, "%(action_)s"},
        {S::fail2ban, F::text, "<ip>"},
        {S::systemdUnit, F::text, "/bin/x %h"},
        {S::systemdUnit, F::text, "/bin/x ; /bin/rm -rf /"},
        {S::systemdUnit, F::text, "$HOME"},
        {S::cron, F::text, "mail -s x ann%body"},
        {S::postfixMap, F::word, "a@x.test,b@x.test"},
    };
    for (const auto& [syntax, form, value] : bad) {
        auto checked = checkConfigValue("value", value, syntax, form);
        // PrintToString shows control characters as escapes, so a failing case can be recognised
        // in the test output.
        ASSERT_FALSE(checked) << testing::PrintToString(value);
        EXPECT_EQ(checked.error().code(), ErrorCode::invalidInput);
        EXPECT_TRUE(checked.error().text().starts_with("invalid value: "))
            << checked.error().text();
    }
}

TEST(ConfigValue, TheErrorNamesWhatTheValueHolds) {
    // The first argument is the name the error uses for the value. No form is passed here, so the
    // default applies.
    auto nul = checkConfigValue("ignoreip entry", std::string("1.2.3.4\0x", 9), S::fail2ban);
    ASSERT_FALSE(nul);
    // The NUL is written as "\x00" in the message, so the text after it isn't lost where a C
    // string would end.
    EXPECT_EQ(nul.error().text(), "invalid ignoreip entry: \"1.2.3.4\\x00x\" holds a NUL");
    auto semi = checkConfigValue("alias", "a;b", S::nginx);
    ASSERT_FALSE(semi);
    EXPECT_EQ(semi.error().text(),
              "invalid alias: \"a;b\" holds \";\", which nginx reads as syntax");
}

}  // namespace
}  // namespace tamrel::text
