// The country database against the local source of geoip_sources.hpp: its age by modification
// time, the fallback to last month, the size cap, and failures that keep the old file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/geoip/country_db.hpp"
#include "geoip_sources.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using firewall::countryDatabasePath;
using ::testing::HasSubstr;

// Has to be the name the download really uses; with another one the checks that no temporary file
// remains would pass without proving anything.
const std::string tmpPath = std::string(countryDatabasePath) + ".tmp";

firewall::YearMonth thisMonth() {
    return firewall::localYearMonth(std::chrono::system_clock::now());
}

// Serves the month's database as the gzip stream of `text`.
void serveDatabase(firewall::YearMonth month, const std::string& text) {
    // The empty file is served first, then the gzip output overwrites it at its source path. The
    // text stands between single quotes in the shell command, so it must not contain one itself.
    geoip::serve(geoip::databasePath(month), "");
    shell(fmt::format("printf '%s' '{}' | gzip > {}", text,
                      geoip::sourcePath(geoip::databasePath(month))));
}

// An existing database holding `text`, last modified `days` days ago.
void placeDatabase(const std::string& text, int days) {
    // SetUp removes the whole tree, so the directory has to be made before the shell can write
    // into it.
    std::filesystem::create_directories(firewall::countryDatabaseDir);
    shell(fmt::format("printf '%s' '{}' > {} && touch -d @$(( $(date +%s) - {} )) {}", text,
                      countryDatabasePath, days * 86400, countryDatabasePath));
}

// SetUp does not clear the request log, so tests compare this count with an earlier one and do not
// rely on its absolute value.
size_t databaseRequests() {
    size_t count = 0;
    for (const std::string& path : geoip::requestedPaths()) {
        if (path.starts_with("/free/")) ++count;
    }
    return count;
}

class GeoipCountryDbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { geoip::startSources(); }
    void SetUp() override {
        // No /var/lib/tamrel at all: the download makes the directories it needs.
        std::filesystem::remove_all("/var/lib/tamrel");
        // Drops what earlier tests served, so that a month counts as not found unless the test
        // itself provides it.
        std::filesystem::remove_all(geoip::sourcePath("/free"));
    }
};

TEST_F(GeoipCountryDbTest, AgeDecidesWhetherTheSourceIsAsked) {
    serveDatabase(thisMonth(), "fresh");
    // One day below the limit: the file stays and the source sees no request at all.
    placeDatabase("old", 34);
    const size_t before = databaseRequests();
    firewall::refreshCountryDatabase();
    EXPECT_EQ(fileText(countryDatabasePath), "old");
    EXPECT_EQ(databaseRequests(), before);

    // The modification time is set to exactly 35 * 86400 = 3024000 seconds ago. Time only adds to
    // that before the check, so the file is at the limit or just past it.
    placeDatabase("old", 35);
    firewall::refreshCountryDatabase();
    EXPECT_EQ(fileText(countryDatabasePath), "fresh");
    EXPECT_EQ(databaseRequests(), before + 1);
    // 0666 with the bits of umask 022 taken away is 0644, so the expectation depends on the agent
    // code running under that umask.
    EXPECT_EQ(modeOf(countryDatabasePath), 0666u & ~0022u);
    EXPECT_FALSE(std::filesystem::exists(tmpPath));
}

TEST_F(GeoipCountryDbTest, ANotFoundMonthFallsBackToTheMonthBefore) {
    // Only the previous month is served, so the request for the current one has to fail first.
    serveDatabase(firewall::previousMonth(thisMonth()), "last month");
    placeDatabase("old", 40);
    firewall::refreshCountryDatabase();
    EXPECT_EQ(fileText(countryDatabasePath), "last month");
    auto paths = geoip::requestedPaths();
    ASSERT_GE(paths.size(), 2u);
    // The last two requests show the order: the current month, then the one before.
    EXPECT_EQ(paths[paths.size() - 2], geoip::databasePath(thisMonth()));
    EXPECT_EQ(paths.back(), geoip::databasePath(firewall::previousMonth(thisMonth())));
}

TEST_F(GeoipCountryDbTest, FailedDownloadsKeepTheOldFileAndLeaveNoTemporaryFile) {
    const firewall::YearMonth month = thisMonth();
    const std::string path = geoip::databasePath(month);
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"status", [&] { geoip::answerStatus(path, 503); }, "HTTP 503"},
        {"not gzip", [&] { geoip::serve(path, "plain text, not gzip"); }, "gzip: "},
        {"cut transfer",
         [&] {
             serveDatabase(month, "cut");
             geoip::answerCut(path);
         },
         "transfer closed"},
        {"cut stream",
         [&] {
             serveDatabase(month, std::string(4000, 'x'));
             // The last 8 bytes of a gzip stream are its checksum and length. The packed data is
             // still complete here, so this shows that a missing trailer alone makes the download
             // fail.
             shell(fmt::format("truncate -s -8 {}", geoip::sourcePath(path)));
         },
         "unexpected EOF"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(geoip::sourcePath("/free"));
        // Puts the old content back for each case, so the check after the download does not depend
        // on the case before.
        placeDatabase("old", 40);
        c.prepare();
        // Called directly and not through the refresh, because the error text is needed here.
        auto downloaded = firewall::downloadGeoIPCountryDB(month);
        ASSERT_FALSE(downloaded) << c.name;
        EXPECT_THAT(downloaded.error().text(), HasSubstr(c.error)) << c.name;
        EXPECT_EQ(fileText(countryDatabasePath), "old") << c.name;
        EXPECT_FALSE(std::filesystem::exists(tmpPath)) << c.name;
    }
    // Both months failing: the old file stays.
    firewall::refreshCountryDatabase();
    EXPECT_EQ(fileText(countryDatabasePath), "old");
}

TEST_F(GeoipCountryDbTest, ExactlyOneHundredMebibytesUnpackedAreTheLimit) {
    const firewall::YearMonth month = thisMonth();
    const std::string served = geoip::sourcePath(geoip::databasePath(month));
    geoip::serve(geoip::databasePath(month), "");
    // 104857600 is 100 * 1024 * 1024. Zeros pack into a small fraction of that, so only a count of
    // the unpacked bytes can reach the limit.
    shell(fmt::format("head -c 104857600 /dev/zero | gzip -1 > {}", served));
    ASSERT_TRUE(firewall::downloadGeoIPCountryDB(month));
    EXPECT_EQ(std::filesystem::file_size(countryDatabasePath), 104857600u);

    // A single byte more has to be refused.
    shell(fmt::format("head -c 104857601 /dev/zero | gzip -1 > {}", served));
    auto refused = firewall::downloadGeoIPCountryDB(month);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "geoip database exceeds 104857600 bytes, refusing");
    EXPECT_FALSE(std::filesystem::exists(tmpPath));
    // The file from the accepted download is still in place; the refused one would have been a
    // byte longer.
    EXPECT_EQ(std::filesystem::file_size(countryDatabasePath), 104857600u);
}

}  // namespace
}  // namespace tamrel::test
