/*
 * Keeps a constant table of crawlers and hands it out whole or looks up one row by key. A row
 * holds views into the arrays above it, either addresses of range documents or fixed IPv4
 * networks, so nothing is allocated or copied. Returned spans and pointers stay valid for the
 * whole run. The lookup also decides which keys normalizeBots keeps.
 */
#include "firewall/geoip/known_bots.hpp"

#include "firewall/geoip/source_addresses.hpp"

namespace tamrel::firewall {

namespace {

using sv = std::string_view;

// Order matters, because the documents are tried from first to last.
constexpr sv googlebotURLs[] = {googlebotRangesURL, googlebotRangesFallbackURL};
constexpr sv bingbotURLs[] = {bingbotRangesURL};
constexpr sv applebotURLs[] = {applebotRangesURL};

constexpr sv duckduckbot[] = {
    "20.191.45.212/32",  "40.88.21.235/32",   "40.114.182.209/32", "20.236.68.0/23",
    "51.116.131.0/24",   "23.21.227.69/32",   "50.16.241.113/32",  "50.16.241.114/32",
    "50.16.241.117/32",  "50.16.247.234/32",  "52.204.97.54/32",   "52.5.190.19/32",
    "54.197.234.188/32", "54.208.100.253/32", "54.208.102.37/32",  "107.21.1.8/32"};
constexpr sv ahrefs[] = {"54.36.148.0/23", "54.36.150.0/24", "195.154.122.0/24", "195.154.126.0/24",
                         "148.251.16.0/20"};
constexpr sv semrush[] = {"46.229.168.0/24", "85.208.96.0/22", "185.191.171.0/24"};
constexpr sv yandexbot[] = {
    "5.45.192.0/18",   "5.255.192.0/18",   "37.9.64.0/18",    "37.140.128.0/18", "77.88.0.0/18",
    "84.201.128.0/18", "87.250.224.0/19",  "90.156.176.0/22", "93.158.128.0/18", "95.108.128.0/17",
    "141.8.128.0/18",  "178.154.128.0/18", "213.180.192.0/19"};
constexpr sv baiduspider[] = {"180.76.0.0/16", "220.181.0.0/16", "123.125.71.0/24",
                              "111.206.198.0/24", "116.179.32.0/24"};
constexpr sv meta[] = {"31.13.24.0/21",   "31.13.64.0/18",   "66.220.144.0/20", "69.63.176.0/20",
                       "69.171.224.0/19", "74.119.76.0/22",  "103.4.96.0/22",   "129.134.0.0/16",
                       "157.240.0.0/16",  "173.252.64.0/18", "179.60.192.0/22", "185.60.216.0/22",
                       "204.15.20.0/22"};
constexpr sv petalbot[] = {"114.119.128.0/18", "101.36.128.0/18", "121.36.0.0/16"};
constexpr sv sogou[] = {"111.202.0.0/16", "123.126.68.0/24", "220.181.125.0/24", "106.120.0.0/16"};

// The first three rows have no fixed networks to fall back on, and the others have no document to
// fetch. Row order is the order the panel shows.
constexpr botSource table[] = {
    {"googlebot", googlebotURLs, {}, {}},
    {"bingbot", bingbotURLs, {}, {}},
    {"applebot", applebotURLs, {}, {}},
    {"duckduckbot", {}, duckduckbot, {}},
    {"ahrefs", {}, ahrefs, {}},
    {"semrush", {}, semrush, {}},
    {"yandexbot", {}, yandexbot, {}},
    {"baiduspider", {}, baiduspider, {}},
    {"meta", {}, meta, {}},
    {"petalbot", {}, petalbot, {}},
    {"sogou", {}, sogou, {}},
};

}  // namespace

std::span<const botSource> knownBotSources() {
    return table;
}

// Compares byte for byte, so "Googlebot" finds nothing; callers lower-case and trim first. The
// result points into the static table and must not be freed.
const botSource* findKnownBot(std::string_view key) {
    for (const botSource& bot : table) {
        if (bot.key == key) return &bot;
    }
    return nullptr;
}

}  // namespace tamrel::firewall
