/*
 * Brings lists of countries, bot keys, custom bots and allowed addresses into one canonical form,
 * dropping what fails a check instead of reporting it. Countries and bot keys share one helper and
 * differ only in the predicate they pass. Allowed addresses are also split by IP family, and the
 * joined list is built from the two halves.
 */
#include "firewall/geoip/normalize.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <set>

#include "core/net/ip_text.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/geoip/cidr_text.hpp"
#include "firewall/geoip/known_bots.hpp"

namespace tamrel::firewall {

namespace {

// The trimmed, lower-cased entries that `keep` accepts, each once, sorted.
template <class Keep>
std::vector<std::string> lowerSortedUnique(const std::vector<std::string>& entries, Keep keep) {
    // The set does both jobs, dropping duplicates and sorting. Entries are folded before the
    // check, so " DE " and "de" end as a single "de".
    std::set<std::string> kept;
    for (const std::string& entry : entries) {
        std::string lower = text::toLowerAscii(text::trimSpace(entry));
        if (keep(lower)) kept.insert(std::move(lower));
    }
    return {kept.begin(), kept.end()};
}

}  // namespace

std::vector<std::string> normalizeCountries(const std::vector<std::string>& countries) {
    return lowerSortedUnique(countries, [](const std::string& code) {
        return patterns::matches(patterns::countryCodePattern(), code);
    });
}

std::vector<std::string> normalizeBots(const std::vector<std::string>& bots) {
    return lowerSortedUnique(bots,
                             [](const std::string& key) { return findKnownBot(key) != nullptr; });
}

std::vector<customBot> normalizeCustomBots(const std::vector<customBot>& bots) {
    std::vector<customBot> kept;
    for (const customBot& bot : bots) {
        customBot trimmed{std::string(text::trimSpace(bot.Name)),
                          std::string(text::trimSpace(bot.Source))};
        // Tested after trimming, so a name of blanks alone drops the bot. Duplicates stay.
        if (!trimmed.Name.empty() && !trimmed.Source.empty()) kept.push_back(std::move(trimmed));
    }
    return kept;
}

AllowList normalizeAllowIPs(const std::vector<std::string>& entries) {
    AllowList list;
    // The views point into the strings of `entries`, which outlive the loop; iterating over copies
    // would leave them dangling.
    std::set<std::string_view> seen;
    for (const std::string& raw : entries) {
        std::string_view entry = text::trimSpace(raw);
        // The insert comes last, so only valid texts are remembered. Duplicates are judged by
        // text, not by the address they mean.
        if (entry.empty() || !net::isIPOrCIDR(entry) || !seen.insert(entry).second) continue;
        (isIPv4Entry(entry) ? list.v4 : list.v6).emplace_back(entry);
    }
    list.all = normalizeJoin(list.v4, list.v6);
    return list;
}

std::vector<std::string> normalizeJoin(const std::vector<std::string>& v4,
                                       const std::vector<std::string>& v6) {
    std::vector<std::string> all = v4;
    all.insert(all.end(), v6.begin(), v6.end());
    std::ranges::sort(all);
    return all;
}

std::string resolveMode(std::string_view mode) {
    return mode == "allow" ? "allow" : "block";
}

bool isLoopbackIP(std::string_view address) {
    if (address.find('/') != std::string_view::npos || !net::isIPOrCIDR(address)) return false;
    const std::string canonical = nftElement(address);
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET, canonical.c_str(), bytes.data()) == 1) return bytes[0] == 127;
    return canonical == "::1";
}

}  // namespace tamrel::firewall
