#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backup/restic_summary.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The summary line of restic's JSON restore output.
struct ResticRestoreSummary {
    std::string MessageType;
    std::int64_t TotalFiles = 0;
    std::int64_t FilesRestored = 0;
    std::int64_t FilesSkipped = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t BytesRestored = 0;
    std::int64_t BytesSkipped = 0;
    double SecondsElapsed = 0;

    static constexpr auto fields() {
        using R = ResticRestoreSummary;
        return std::tuple{
            field("message_type", &R::MessageType),
            field("total_files", &R::TotalFiles),
            field("files_restored", &R::FilesRestored),
            field("files_skipped", &R::FilesSkipped),
            field("total_bytes", &R::TotalBytes),
            field("bytes_restored", &R::BytesRestored),
            field("bytes_skipped", &R::BytesSkipped),
            field("seconds_elapsed", &R::SecondsElapsed),
        };
    }
};

// A byte count for the reports: "1023 B" below 1024 (negative counts too), else powers of 1024
// with one decimal and the suffixes KB, MB, GB, TB, PB, EB ("1.5 KB").
std::string fmtBytes(std::int64_t bytes);

// The German report of a finished backup: 13 lines, the values of the statistics aligned.
std::string buildBackupLog(std::string_view scope, const ResticSummary& summary);

// The German report of a finished restore. Empty file paths are left out; the statistics block
// only stands when restic gave a summary.
std::string buildRestoreLog(std::string_view restoreType, std::string_view snapshotID,
                            const std::optional<ResticRestoreSummary>& summary,
                            const std::vector<std::string>& databases,
                            const std::vector<std::string>& mailDomains,
                            const std::vector<std::string>& files);

}  // namespace tamrel::backup
