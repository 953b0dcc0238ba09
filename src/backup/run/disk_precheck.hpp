#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_error.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// A byte count in powers of 1024 for the disk messages: "512 B", "1.5 KiB", "1.0 GiB".
std::string humanBytes(std::uint64_t bytes);

// What a backup of `estimate` bytes needs free: 20 % more, at least 1 GiB.
std::uint64_t neededBytes(std::uint64_t estimate);

// The apparent size of `paths` together, as "du -sb" gives it, counted by core's guarded walk
// (fs::walkTree): what is mounted at or below a path (a customer's FUSE view, say) and what lies
// deeper than the walk's bound are left out, so that a stalled file server cannot hold the
// backup up. A path that cannot be opened adds nothing;
// the count ends early when `stop` is requested.
std::uint64_t estimateBytes(std::stop_token stop, const std::vector<std::string>& paths);

// The space unprivileged users may fill on the file system of `dir`, made first with its
// missing parents (0700).
Result<std::uint64_t> freeBytes(const std::string& dir);

// Fails with the German refusal naming the free and the needed space and `dir` when `dir` has
// less free than neededBytes(estimate), or "Freien Speicher auf <dir> konnte nicht ermittelt
// werden: <reason>".
Result<void> checkLocalDiskSpace(const std::string& dir, std::uint64_t estimate);

// For the targets whose repository is on this host's disk ("local" exactly, and "ftp", whose
// stage is): 507 with checkLocalDiskSpace's text when `repo` lacks the room for `paths`. Nothing
// for every other target.
std::optional<BackupError> precheckDiskSpace(std::stop_token stop, const std::string& target,
                                             const std::string& repo,
                                             const std::vector<std::string>& paths,
                                             std::uint64_t customerID);

}  // namespace tamrel::backup
