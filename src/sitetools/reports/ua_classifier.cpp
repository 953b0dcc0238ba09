/*
 * Decides whether a request comes from a bot and under which name it is counted. The user agent is
 * searched for known substrings, and a separate check looks for probed paths. UAClassifier
 * remembers verdicts by user agent, so repeated agents skip the table search.
 */
#include "sitetools/reports/ua_classifier.hpp"

#include <array>
#include <utility>

#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sitetools {

namespace {

// When the cache is full, nothing is evicted: agents already held still hit, new ones are
// classified each time.
constexpr size_t cacheLimit = 65536;

// Searched in this order: the first key found names the bot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 42> botTable = {{
    {"googlebot", "Googlebot"},
    {"bingbot", "Bingbot"},
    {"yandexbot", "YandexBot"},
    {"baiduspider", "Baiduspider"},
    {"duckduckbot", "DuckDuckBot"},
    {"applebot", "Applebot"},
    {"facebookexternalhit", "Facebook"},
    {"twitterbot", "Twitterbot"},
    {"linkedinbot", "LinkedInBot"},
    {"slurp", "Yahoo Slurp"},
    {"ahrefsbot", "AhrefsBot"},
    {"semrushbot", "SemrushBot"},
    {"mj12bot", "MJ12bot"},
    {"dotbot", "DotBot"},
    {"petalbot", "PetalBot"},
    {"bytespider", "Bytespider"},
    {"gptbot", "GPTBot"},
    {"claudebot", "ClaudeBot"},
    {"ccbot", "CCBot"},
    {"uptimerobot", "UptimeRobot"},
    {"pingdom", "Pingdom"},
    {"curl/", "curl"},
    {"wget/", "Wget"},
    {"python-requests", "Python script"},
    {"python-urllib", "Python script"},
    {"go-http-client", "Go script"},
    {"okhttp", "OkHttp client"},
    {"node-fetch", "Node.js script"},
    {"axios/", "Node.js script"},
    {"libwww-perl", "Perl script"},
    {"scrapy", "Scrapy"},
    {"java/", "Java client"},
    {"apache-httpclient", "Apache HttpClient"},
    {"postmanruntime", "Postman"},
    {"masscan", "Scanner/exploit tool"},
    {"nmap", "Scanner/exploit tool"},
    {"nikto", "Scanner/exploit tool"},
    {"sqlmap", "Scanner/exploit tool"},
    {"zmeu", "Scanner/exploit tool"},
    {"zgrab", "Scanner/exploit tool"},
    {"censys", "Scanner/exploit tool"},
    {"shodan", "Scanner/exploit tool"},
}};

}  // namespace

BotClassification classifyUA(std::string_view userAgent) {
    std::string_view trimmed = text::trimSpace(userAgent);
    // A missing agent, logged as "-", counts as a bot.
    if (trimmed.empty() || trimmed == "-") return {.isBot = true, .name = "Empty User-Agent"};
    std::string lower = text::toLowerAscii(trimmed);
    // Keys must be lower case, because they are compared with the lowered agent, and they match
    // anywhere in it: "Mozilla/5.0 (compatible; Googlebot/2.1)" contains "googlebot". A key that
    // is part of a longer one must stand after it, or the longer one is never reached. Names refer
    // to literals in the table, so verdicts can be stored without owning text.
    for (const auto& [key, name] : botTable) {
        if (lower.find(key) != std::string::npos) return {.isBot = true, .name = name};
    }
    return {};
}

BotClassification isScanPath(std::string_view path) {
    if (!patterns::matches(patterns::scanProbePathPattern(), path)) return {};
    return {.isBot = true, .name = "Vulnerability scan"};
}

BotClassification UAClassifier::classify(std::string_view userAgent) {
    // Looked up by the agent as logged, before trimming and lowering, so spellings that differ
    // only in case take separate entries with the same verdict.
    if (auto hit = cache_.find(userAgent); hit != cache_.end()) return hit->second;
    BotClassification verdict = classifyUA(userAgent);
    if (cache_.size() < cacheLimit) cache_.emplace(userAgent, verdict);
    return verdict;
}

}  // namespace tamrel::sitetools
