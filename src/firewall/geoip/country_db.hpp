#pragma once

#include <chrono>
#include <string>

#include "core/error/error.hpp"

namespace tamrel::firewall {

// The country database the traffic statistics hand to their log analyser; the agent itself
// never reads it.
inline constexpr const char* countryDatabaseDir = "/var/lib/tamrel/geoip";
inline constexpr const char* countryDatabasePath = "/var/lib/tamrel/geoip/dbip-country-lite.mmdb";
// The most unpacked bytes a database may have.
inline constexpr std::uint64_t countryDatabaseMaxBytes = 104857600;

// A calendar month; months count from 1.
struct YearMonth {
    int year = 0;
    int month = 0;

    bool operator==(const YearMonth&) const = default;
};

// The month of `at` on the local clock.
YearMonth localYearMonth(std::chrono::system_clock::time_point at);

// The month before: January gives December of the year before.
YearMonth previousMonth(YearMonth month);

// The address of the month's database on the source: ".../free/dbip-country-lite-2026-09.mmdb.gz".
std::string countryDatabaseURL(YearMonth month);

// Fetches the month's gzip-compressed database (60 s for the whole exchange) and unpacks it as
// it arrives into "<path>.tmp", which then is renamed over the database, so readers see the old or
// the new file whole. Fails on a transport failure, a status other than 200 ("<url>: HTTP <n>"),
// a damaged or cut gzip stream, a disk failure, or more than countryDatabaseMaxBytes unpacked
// ("geoip database exceeds 104857600 bytes, refusing"); every failure removes the temporary file
// and leaves the database as it was.
Result<void> downloadGeoIPCountryDB(YearMonth month);

// Keeps a database that is younger than 35 days by its modification time. Otherwise downloads
// this month's database, or, when that fails, last month's; logs "geoip country db: ready" with
// "path", or the warning "geoip country db: download failed, Countries panel will stay empty"
// with "error" and "fallback_error".
void refreshCountryDatabase();

// Starts refreshCountryDatabase in the background and returns at once.
void EnsureGeoIPCountryDB();

}  // namespace tamrel::firewall
