#pragma once

namespace tamrel::firewall {

// The public sources the GeoIP lists and the country database come from. Each is one fixed
// address of the party that publishes the data; none needs credentials.

// Aggregated per-country zone lists: <base>/ipblocks/data/aggregated/<cc>-aggregated.zone and
// <base>/ipv6/ipaddresses/aggregated/<cc>-aggregated.zone.
inline constexpr const char* countryListBase = "https://www.ipdeny.com";

// The crawlers' own IP-range documents.
inline constexpr const char* googlebotRangesURL =
    "https://developers.google.com/static/search/apis/ipranges/googlebot.json";
inline constexpr const char* googlebotRangesFallbackURL =
    "https://developers.google.com/search/apis/ipranges/googlebot.json";
inline constexpr const char* bingbotRangesURL = "https://www.bing.com/toolbox/bingbot.json";
inline constexpr const char* applebotRangesURL = "https://search.developer.apple.com/applebot.json";

// The free monthly country database: <base>/free/dbip-country-lite-<yyyy>-<mm>.mmdb.gz.
inline constexpr const char* countryDatabaseBase = "https://download.db-ip.com";

}  // namespace tamrel::firewall
