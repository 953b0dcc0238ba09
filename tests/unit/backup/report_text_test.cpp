/*
 * Checks the text of the backup and restore logs down to spacing and line count. Byte counts pass
 * through the size formatter, and the log builders put labels, counts, sizes and durations
 * together. The texts are split into lines again to measure where the values start. That measure
 * counts characters, because the German labels contain umlauts that take two bytes in UTF-8.
 */
#include "backup/report_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/split.hpp"

namespace tamrel::backup {
namespace {

// Characters, not bytes, before the value of a "Label:   value" line.
size_t valueColumn(std::string_view line) {
    // Without a colon find gives npos, and adding 1 wraps it to 0, so the search for the value
    // starts at the beginning of the line.
    size_t at = line.find(':') + 1;
    at = line.find_first_not_of(' ', at);
    size_t chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so an "ä" of two bytes
    // counts once. The column returned is 1-based: 13 characters of "Neue Dateien:" and 10 spaces
    // give 24.
    for (char c : line.substr(0, at)) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars + 1;
}

// Below 1024, negative numbers included, the count stays in whole bytes. Above that it is divided
// down with one decimal: 1536 / 1024 is 1.5 KB, and INT64_MAX, just under 2^63, divided by 2^60
// rounds to 8.0 EB.
TEST(FmtBytes, PowersOf1024) {
    struct Case {
        std::int64_t bytes;
        const char* want;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {-5000, "-5000 B"},
        {std::int64_t{5} << 40, "5.0 TB"},
        {INT64_MAX, "8.0 EB"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmtBytes(c.bytes), c.want) << c.bytes;
}

// The new data line shows the packed size of 1536 bytes, not the 5000 of DataAdded, and the 77
// unmodified directories do not appear at all.
TEST(BuildBackupLog, ThirteenLinesWithAlignedValues) {
    ResticSummary s{.SnapshotID = "1a2b3c4d",
                    .FilesNew = 3,
                    .FilesChanged = 2,
                    .FilesUnmodified = 100,
                    .DirsNew = 1,
                    .DirsChanged = 4,
                    .DirsUnmodified = 77,
                    .DataAdded = 5000,
                    .DataAddedPacked = 1536,
                    .TotalFilesProcessed = 105,
                    .TotalBytesProcessed = 1572864,
                    .TotalDuration = 12.345};
    std::string log = buildBackupLog("web", s);
    EXPECT_EQ(log,
              "Scope: web\n"
              "Snapshot: 1a2b3c4d\n"
              "\n"
              "Neue Dateien:          3\n"
              "Geänderte Dateien:     2\n"
              "Unveränderte Dateien:  100\n"
              "Neue Verzeichnisse:    1\n"
              "Geänd. Verzeichnisse:  4\n"
              "\n"
              "Gesamt Dateien:        105\n"
              "Gesamt Größe:          1.5 MB\n"
              "Neue Daten (komprimiert): 1.5 KB\n"
              "Dauer:                 12.3s");
    auto lines = text::splitOn(log, '\n');
    for (size_t i : {3, 4, 5, 6, 7, 9, 10, 12}) EXPECT_EQ(valueColumn(lines[i]), 24u) << lines[i];

    // Zero counts do not drop lines, so the layout is the same for an empty summary. The size is
    // asserted first because the checks below index up to 12.
    auto empty = text::splitOn(buildBackupLog("", ResticSummary{}), '\n');
    ASSERT_EQ(empty.size(), 13u);
    EXPECT_EQ(empty[2], "");
    EXPECT_EQ(empty[8], "");
    EXPECT_EQ(empty[12], "Dauer:                 0.0s");
}

TEST(BuildRestoreLog, OptionalBlocks) {
    ResticRestoreSummary s{.TotalFiles = 10,
                           .FilesRestored = 8,
                           .FilesSkipped = 2,
                           .TotalBytes = 2048,
                           .BytesRestored = 1024,
                           .BytesSkipped = 1024,
                           .SecondsElapsed = 1.26};
    // Without a summary, names or paths only the two header lines remain, with no newline at the
    // end.
    EXPECT_EQ(buildRestoreLog("web", "abc", std::nullopt, {}, {}, {}), "Typ: web\nSnapshot: abc");

    // The empty string among the paths produces no "Datei:" line.
    std::string full = buildRestoreLog("full", "abc", s, {"shop"}, {"a.test", "b.test"},
                                       {"/home/x/a", "", "/home/x/b"});
    EXPECT_EQ(full,
              "Typ: full\n"
              "Snapshot: abc\n"
              "Datei: /home/x/a\n"
              "Datei: /home/x/b\n"
              "\n"
              "Wiederhergestellte Dateien: 8\n"
              "Übersprungene Dateien:      2\n"
              "Gesamt Dateien:             10\n"
              "Wiederhergestellte Daten:   1.0 KB\n"
              "Gesamt Daten:               2.0 KB\n"
              "Dauer:                      1.3s\n"
              "\n"
              "Datenbanken importiert: shop\n"
              "Mail-Domains: a.test, b.test");
    auto lines = text::splitOn(full, '\n');
    for (size_t i = 5; i <= 10; ++i) EXPECT_EQ(valueColumn(lines[i]), 29u) << lines[i];

    // The empty line belongs to the database line, so with no databases it is missing as well.
    EXPECT_TRUE(buildRestoreLog("mail", "abc", s, {}, {"a.test"}, {})
                    .ends_with("Dauer:                      1.3s\nMail-Domains: a.test"))
        << "mail domains follow the summary without an empty line";
}

}  // namespace
}  // namespace tamrel::backup
