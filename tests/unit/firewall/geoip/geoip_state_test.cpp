// The GeoIP state file in both of its forms, the refresh units and the months of the country
// database.
#include <ctime>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/geoip/country_db.hpp"
#include "firewall/geoip/geo_state.hpp"
#include "firewall/geoip/refresh_timer.hpp"

namespace tamrel::firewall {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(GeoipState, JsonFormIsWrittenCompactInKeyOrderAndReadBack) {
    geoState state{.Countries = {"at", "de"},
                   .AllowIPs = {},
                   .Mode = "",
                   .Bots = {"googlebot"},
                   .CustomBots = {{"lab", "192.0.2.0/24"}},
                   .AllowACME = false};
    // The empty Mode is written as "block" and the empty AllowIPs as [] rather than left out.
    // Comparing the whole text also pins the key order and the absence of spaces.
    const std::string text = geoStateText(state);
    EXPECT_EQ(text,
              R"({"countries":["at","de"],"allow_ips":[],"mode":"block","bots":["googlebot"],)"
              R"("custom_bots":[{"name":"lab","source":"192.0.2.0/24"}],"allow_acme":false})");
    geoState read = parseGeoState(text);
    EXPECT_THAT(read.Countries, ElementsAre("at", "de"));
    EXPECT_EQ(read.Mode, "block");
    ASSERT_EQ(read.CustomBots.size(), 1u);
    EXPECT_EQ(read.CustomBots[0].Source, "192.0.2.0/24");
    // A missing allow_acme reads as true, so false survives the round trip only because it is
    // written out.
    EXPECT_FALSE(read.AllowACME);
}

TEST(GeoipState, JsonFormDefaults) {
    struct Case {
        std::string text;
        std::vector<std::string> countries;
        std::string mode;
        bool acme;
    };
    // A value of the wrong type counts as missing: the string "de" gives no countries and "no"
    // leaves allow_acme at true. Text that begins with a brace, even after a blank, is never read
    // in the plain form; otherwise "{broken" would turn up as a country.
    const std::vector<Case> cases = {
        {R"({"countries":["de"],"mode":"allow"})", {"de"}, "allow", true},
        {R"({"countries":null,"mode":"","allow_acme":true})", {}, "block", true},
        {R"( {"countries":"de","allow_acme":"no"})", {}, "block", true},
        {"{broken", {}, "block", true},
        {"", {}, "block", true},
    };
    for (const Case& c : cases) {
        geoState read = parseGeoState(c.text);
        EXPECT_EQ(read.Countries, c.countries) << c.text;
        EXPECT_EQ(read.Mode, c.mode) << c.text;
        EXPECT_EQ(read.AllowACME, c.acme) << c.text;
        EXPECT_THAT(read.AllowIPs, IsEmpty());
    }
}

TEST(GeoipState, PlainFormHoldsOneCountryPerLine) {
    // Lines are trimmed and blank ones skipped, but the codes are neither checked nor lower-cased
    // on reading, so "DE-x" comes through unchanged. Mode and AllowACME take their defaults, as
    // this form has no place for them.
    geoState read = parseGeoState("de\n  at \r\n\nDE-x\n");
    EXPECT_THAT(read.Countries, ElementsAre("de", "at", "DE-x"));
    EXPECT_EQ(read.Mode, "block");
    EXPECT_TRUE(read.AllowACME);
}

TEST(GeoipRefreshUnits, ServiceCallsTheAgentVerifiedWithTheTokenOnStandardInput) {
    // The command passes through three readers. The C++ literal yields two backslashes, systemd
    // reduces them to one and turns %% into % and $$ into $, and the shell then expands
    // AGENT_TOKEN and feeds printf. curl reads the header from standard input through -K -, so the
    // token is not among curl's arguments.
    EXPECT_EQ(geoRefreshServiceUnit("/etc/tamrel/agent-tls/cert.pem", "50443"),
              "[Unit]\n"
              "Description=tamrel GeoIP block-list refresh\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "ExecStart=/bin/sh -c 'printf \"header = \\\\\"Authorization: Bearer "
              "%%s\\\\\"\\\\n\" \"$$AGENT_TOKEN\" | /usr/bin/curl -sS --fail -m 150 --cacert "
              "/etc/tamrel/agent-tls/cert.pem -X POST -K - "
              "https://localhost:50443/api/v1/firewall/geoip/refresh'\n"
              "EnvironmentFile=/etc/tamrel/agent.env\n");
    // Persistent=true lets systemd catch up on a run missed while the host was off, and the random
    // delay spreads the start over the hour after 04:30.
    EXPECT_EQ(geoRefreshTimerUnit(),
              "[Unit]\nDescription=Weekly tamrel GeoIP block-list refresh\n\n[Timer]\n"
              "OnCalendar=Sun 04:30\nRandomizedDelaySec=1h\nPersistent=true\n\n[Install]\n"
              "WantedBy=timers.target\n");
}

// std::tm counts years from 1900 and months from zero. mktime reads the fields as local time, with
// -1 leaving it to decide on summer time, so the cases hold in whatever zone the test runs.
std::chrono::system_clock::time_point localTime(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(GeoipCountryDatabase, MonthFallback) {
    struct Case {
        int year, month, day;
        std::string current, previous;
    };
    // The previous month must come from year and month alone: one month before 31 May as a date
    // would be 31 April, which normalises back into May. January steps into the year before, and
    // months keep their leading zero.
    const std::vector<Case> cases = {
        {2026, 5, 31, "2026-05", "2026-04"},
        {2026, 3, 30, "2026-03", "2026-02"},
        {2027, 1, 15, "2027-01", "2026-12"},
        {2026, 9, 1, "2026-09", "2026-08"},
    };
    const std::string base = "https://download.db-ip.com/free/dbip-country-lite-";
    for (const Case& c : cases) {
        YearMonth month = localYearMonth(localTime(c.year, c.month, c.day));
        EXPECT_EQ(countryDatabaseURL(month), base + c.current + ".mmdb.gz");
        EXPECT_EQ(countryDatabaseURL(previousMonth(month)), base + c.previous + ".mmdb.gz");
    }
}

}  // namespace
}  // namespace tamrel::firewall
