#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// Small fixed lookup sets and tables shared across the agent. They are constants, so they exist
// before anything runs and can be read from any task without a lock.
namespace tamrel {

// A set of a few constant members, kept in the order written so that messages can list them.
template <class T, std::size_t N>
struct FixedSet {
    std::array<T, N> members;

    constexpr bool contains(const T& value) const {
        return std::ranges::find(members, value) != members.end();
    }
    constexpr auto begin() const { return members.begin(); }
    constexpr auto end() const { return members.end(); }
};

// Application presets that a site's WAF exclusion file may enable.
inline constexpr FixedSet<std::string_view, 1> wafAppPresets{{"wordpress"}};

// Status codes for which a site may have its own error page.
inline constexpr FixedSet<int, 5> errorDocCodes{{403, 404, 500, 502, 503}};

// The values a firewall rule may take.
inline constexpr FixedSet<std::string_view, 3> nftRuleActions{{"accept", "drop", "reject"}};
inline constexpr FixedSet<std::string_view, 2> nftRuleProtocols{{"tcp", "udp"}};
inline constexpr FixedSet<std::string_view, 3> nftRuleChains{{"input", "output", "forward"}};

// TSIG algorithms of RFC 2136 credentials, written upper-case; callers upper-case before looking
// up.
inline constexpr FixedSet<std::string_view, 6> tsigAlgorithms{
    {"HMAC-MD5", "HMAC-SHA1", "HMAC-SHA224", "HMAC-SHA256", "HMAC-SHA384", "HMAC-SHA512"}};

// The units whose log the upgrade-log route may read.
inline constexpr FixedSet<std::string_view, 3> upgradeUnitNames{
    {"tamrel-upgrade.service", "tamrel-downgrade.service", "tamrel-php-patch.service"}};

// The day a release stops getting security support, at 00:00 UTC.
struct EOLDate {
    std::string_view version;
    std::chrono::sys_days endOfLife;
};

// PHP branches ("major.minor") to their end of life.
inline constexpr std::array<EOLDate, 12> phpEOLDates{{
    {"5.6", std::chrono::year{2018} / 12 / 31},
    {"7.0", std::chrono::year{2019} / 1 / 10},
    {"7.1", std::chrono::year{2019} / 12 / 1},
    {"7.2", std::chrono::year{2020} / 11 / 30},
    {"7.3", std::chrono::year{2021} / 12 / 6},
    {"7.4", std::chrono::year{2022} / 11 / 28},
    {"8.0", std::chrono::year{2023} / 11 / 26},
    {"8.1", std::chrono::year{2025} / 12 / 31},
    {"8.2", std::chrono::year{2026} / 12 / 31},
    {"8.3", std::chrono::year{2027} / 12 / 31},
    {"8.4", std::chrono::year{2028} / 12 / 31},
    {"8.5", std::chrono::year{2029} / 12 / 31},
}};

// Debian major versions, as VERSION_ID gives them, to their end of life.
inline constexpr std::array<EOLDate, 4> debianEOLDates{{
    {"10", std::chrono::year{2024} / 6 / 30},
    {"11", std::chrono::year{2026} / 8 / 31},
    {"12", std::chrono::year{2028} / 6 / 30},
    {"13", std::chrono::year{2030} / 6 / 30},
}};

// The end of life of `version` in `table`, if the table lists it.
constexpr std::optional<std::chrono::sys_days> findEOLDate(std::span<const EOLDate> table,
                                                           std::string_view version) {
    for (const EOLDate& entry : table) {
        if (entry.version == version) return entry.endOfLife;
    }
    return std::nullopt;
}

// The longest run of one malware scan, read from MALWARE_SCAN_TIMEOUT_MINUTES once while the
// process loads and kept for its life.
std::chrono::minutes maldetScanTimeout();

// The scan time-out a MALWARE_SCAN_TIMEOUT_MINUTES value gives (nullptr when it is unset): a whole
// number of at least 1 is that many minutes, anything else the default of 240 minutes. A number
// so large that a deadline could overflow the clock is held at about 146 years.
std::chrono::minutes parseMaldetScanTimeout(const char* value);

}  // namespace tamrel
