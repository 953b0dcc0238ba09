/*
 * Pulls settings out of PHP source text with regular expressions, without running any PHP. The
 * file is read beneath the customer's home, then each key is searched for on its own, its value is
 * unescaped, and the database name and table prefix are checked before a config is returned.
 * Version lookup searches its files the same way but answers "unknown" where the config path
 * returns an error.
 */
#include "joomla/site/joomla_config.hpp"

#include <re2/re2.h>

#include "core/patterns/patterns.hpp"

namespace tamrel::joomla {

namespace {

// An RE2 can be neither copied nor moved, so the entries are built in place and the table is
// handed out by reference.
struct JoomlaConfigPattern {
    const char* key;
    RE2 re;
};

// Compiled once; read-only afterwards.
const JoomlaConfigPattern (&joomlaConfigPatterns())[8] {
    // Inside the quotes a backslash is consumed together with the character after it, so an
    // escaped quote does not end the value: from 'a\'b' the group takes a\'b.
    static const JoomlaConfigPattern patterns[8] = {
        {"sitename", R"(\$sitename\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
        {"db", R"(\$db\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
        {"user", R"(\$user\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
        {"password", R"(\$password\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
        {"dbprefix", R"(\$dbprefix\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
        {"host", R"(\$host\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
        {"offline", R"(\$offline\s*=\s*'?(\w+)'?)"},
        {"secret", R"(\$secret\s*=\s*'((?:[^'\\]|\\[\s\S])*)')"},
    };
    return patterns;
}

// Group 1 of the first match of `re` in `text`.
bool firstGroup(std::string_view text, const RE2& re, std::string& into) {
    return RE2::PartialMatch(text, re, &into);
}

// The value of a PHP single-quoted string from between its quotes: Joomla writes a backslash or
// a quote of a value (a database password, say) escaped, and PHP reads "\\" and "\'" back as
// one character each; every other backslash stands for itself.
std::string unquotedPHPValue(std::string_view quoted) {
    std::string value;
    value.reserve(quoted.size());
    for (size_t i = 0; i < quoted.size(); ++i) {
        // Both characters of a pair are consumed at once, so the second never starts another pair:
        // a\'b\\c\n becomes a'b\c\n. The length test keeps a backslash at the very end from
        // reading past the text.
        if (quoted[i] == '\\' && i + 1 < quoted.size() &&
            (quoted[i + 1] == '\\' || quoted[i + 1] == '\'')) {
            ++i;
        }
        value.push_back(quoted[i]);
    }
    return value;
}

}  // namespace

std::string JoomlaConfig::value(std::string_view key) const {
    auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

Result<JoomlaConfig> parseJoomlaConfigText(std::string_view text) {
    JoomlaConfig config;
    for (const auto& [key, re] : joomlaConfigPatterns()) {
        std::string value;
        if (firstGroup(text, re, value)) config.values.emplace(key, unquotedPHPValue(value));
    }
    // Checked after unescaping, so the test sees the value that is later used. An absent or empty
    // value passes, so success does not promise that there is a database name.
    for (const char* key : {"db", "dbprefix"}) {
        std::string value = config.value(key);
        if (!value.empty() && !patterns::matches(patterns::joomlaDBNamePattern(), value)) {
            return fail(std::string("invalid $") + key + " value in configuration.php",
                        ErrorCode::invalidInput);
        }
    }
    return config;
}

Result<JoomlaConfig> parseJoomlaConfig(const JoomlaSite& site) {
    auto text = readJoomlaFile(site, "configuration.php");
    if (!text) return wrap("cannot read configuration.php", text.error());
    return parseJoomlaConfigText(*text);
}

Outcome<JoomlaConfig> joomlaConfigOrRefusal(const JoomlaSite& site) {
    auto config = parseJoomlaConfig(site);
    if (!config) {
        return refuse(500, config.error().text(), "configuration.php konnte nicht gelesen werden");
    }
    return std::move(*config);
}

std::string joomlaVersionFromText(std::string_view text) {
    static const RE2 major(R"(const\s+MAJOR_VERSION\s*=\s*(\d+))");
    static const RE2 minor(R"(const\s+MINOR_VERSION\s*=\s*(\d+))");
    static const RE2 patch(R"(const\s+PATCH_VERSION\s*=\s*(\d+))");
    static const RE2 release(R"(\$RELEASE\s*=\s*'([^']+)')");
    std::string a, b, c;
    // All three constants are needed: 4, 2 and 1 give "4.2.1", while a text lacking one of them
    // falls through to $RELEASE.
    if (firstGroup(text, major, a) && firstGroup(text, minor, b) && firstGroup(text, patch, c)) {
        return a + "." + b + "." + c;
    }
    std::string stated;
    if (firstGroup(text, release, stated)) return stated;
    return "unknown";
}

std::string getJoomlaVersion(const JoomlaSite& site) {
    for (const char* file : {"libraries/src/Version.php", "libraries/cms/version/version.php"}) {
        // The first readable file decides, even when its text yields "unknown"; the second is not
        // tried then.
        if (auto text = readJoomlaFile(site, file)) return joomlaVersionFromText(*text);
    }
    return "unknown";
}

std::string joomlaLiveSite(std::string_view text) {
    static const RE2 liveSite(R"(\$live_site\s*=\s*'((?:[^'\\]|\\[\s\S])*)')");
    std::string value;
    // The result can be ignored, because without a match the value stays empty.
    firstGroup(text, liveSite, value);
    return unquotedPHPValue(value);
}

}  // namespace tamrel::joomla
