/*
 * Formats the texts that report a finished backup or restore. Both builders fill fixed German
 * labels from restic's summary figures and pass byte counts through fmtBytes; the restore report
 * grows block by block, depending on what was restored.
 */
#include "backup/report_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tamrel::backup {

std::string fmtBytes(std::int64_t bytes) {
    constexpr std::int64_t unit = 1024;
    if (bytes < unit) return fmt::format("{} B", bytes);
    std::int64_t divisor = unit;
    int exponent = 0;
    // Each round moves up one suffix. 1536 gives n = 1, no round and "1.5 KB"; 5242880 gives n =
    // 5120, one round and "5.0 MB". The largest 64-bit value takes five rounds, which ends at the
    // last suffix, and the divisor, 2 to the 60th, still fits.
    for (std::int64_t n = bytes / unit; n >= unit; n /= unit) {
        divisor *= unit;
        ++exponent;
    }
    return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(divisor),
                       "KMGTPE"[exponent]);
}

// The arguments fill the braces by position, so a line moved in the text needs its argument moved
// too.
std::string buildBackupLog(std::string_view scope, const ResticSummary& s) {
    // The labels are padded so that the values begin at the 24th character of their line.
    return fmt::format(
        "Scope: {}\n"
        "Snapshot: {}\n"
        "\n"
        "Neue Dateien:          {}\n"
        "Geänderte Dateien:     {}\n"
        "Unveränderte Dateien:  {}\n"
        "Neue Verzeichnisse:    {}\n"
        "Geänd. Verzeichnisse:  {}\n"
        "\n"
        "Gesamt Dateien:        {}\n"
        "Gesamt Größe:          {}\n"
        "Neue Daten (komprimiert): {}\n"
        "Dauer:                 {:.1f}s",
        scope, s.SnapshotID, s.FilesNew, s.FilesChanged, s.FilesUnmodified, s.DirsNew,
        s.DirsChanged, s.TotalFilesProcessed, fmtBytes(s.TotalBytesProcessed),
        fmtBytes(s.DataAddedPacked), s.TotalDuration);
}

std::string buildRestoreLog(std::string_view restoreType, std::string_view snapshotID,
                            const std::optional<ResticRestoreSummary>& summary,
                            const std::vector<std::string>& databases,
                            const std::vector<std::string>& mailDomains,
                            const std::vector<std::string>& files) {
    // Each later part brings its own leading line break, so a part that is left out leaves no gap
    // and the report ends without a newline.
    std::string log = fmt::format("Typ: {}\nSnapshot: {}", restoreType, snapshotID);
    for (const std::string& file : files) {
        if (!file.empty()) log += fmt::format("\nDatei: {}", file);
    }
    if (summary) {
        // The values begin at the 29th character of their line.
        log += fmt::format(
            "\n"
            "\nWiederhergestellte Dateien: {}"
            "\nÜbersprungene Dateien:      {}"
            "\nGesamt Dateien:             {}"
            "\nWiederhergestellte Daten:   {}"
            "\nGesamt Daten:               {}"
            "\nDauer:                      {:.1f}s",
            summary->FilesRestored, summary->FilesSkipped, summary->TotalFiles,
            fmtBytes(summary->BytesRestored), fmtBytes(summary->TotalBytes),
            summary->SecondsElapsed);
    }
    if (!databases.empty()) {
        log += fmt::format("\n\nDatenbanken importiert: {}", fmt::join(databases, ", "));
    }
    // Starts with a single line break, so the domains stand directly under the databases, or under
    // the previous block when there are none.
    if (!mailDomains.empty())
        log += fmt::format("\nMail-Domains: {}", fmt::join(mailDomains, ", "));
    return log;
}

}  // namespace tamrel::backup
