#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The summary line of restic's JSON backup output.
struct ResticSummary {
    std::string MessageType;
    std::string SnapshotID;
    std::int64_t FilesNew = 0;
    std::int64_t FilesChanged = 0;
    std::int64_t FilesUnmodified = 0;
    std::int64_t DirsNew = 0;
    std::int64_t DirsChanged = 0;
    std::int64_t DirsUnmodified = 0;
    std::int64_t DataAdded = 0;        // bytes of new data before compression
    std::int64_t DataAddedPacked = 0;  // the same after compression
    std::int64_t TotalFilesProcessed = 0;
    std::int64_t TotalBytesProcessed = 0;
    double TotalDuration = 0;  // seconds

    static constexpr auto fields() {
        using R = ResticSummary;
        return std::tuple{
            field("message_type", &R::MessageType),
            field("snapshot_id", &R::SnapshotID),
            field("files_new", &R::FilesNew),
            field("files_changed", &R::FilesChanged),
            field("files_unmodified", &R::FilesUnmodified),
            field("dirs_new", &R::DirsNew),
            field("dirs_changed", &R::DirsChanged),
            field("dirs_unmodified", &R::DirsUnmodified),
            field("data_added", &R::DataAdded),
            field("data_added_packed", &R::DataAddedPacked),
            field("total_files_processed", &R::TotalFilesProcessed),
            field("total_bytes_processed", &R::TotalBytesProcessed),
            field("total_duration", &R::TotalDuration),
        };
    }
};

// The summary among the lines of a backup's output: the first line (trimmed, empty ones skipped)
// that is JSON with "message_type" "summary", read whole. Lines that are not JSON are passed
// over. Failures: "parse restic summary: <reason>" when that line does not fit, "restic backup:
// no summary line in output" when there is none.
Result<ResticSummary> findResticSummary(std::string_view output);

}  // namespace tamrel::backup
