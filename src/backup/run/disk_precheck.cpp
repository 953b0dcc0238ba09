/*
 * Estimates the size of the paths a backup will save, adds a margin and compares the result with
 * the free space where the repository or its stage lies. precheckDiskSpace is the way in: it picks
 * the targets that need the check, sums the paths with estimateBytes and leaves the verdict to
 * checkLocalDiskSpace, which sets freeBytes against neededBytes. A refusal is logged and handed
 * back as an error for the caller to answer. Nothing is reserved and no state is kept between
 * calls.
 */
#include "backup/run/disk_precheck.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs/make_dirs.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/tree_walk.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup {

namespace {

constexpr std::uint64_t oneGiB = std::uint64_t{1} << 30;

}  // namespace

std::string humanBytes(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    std::uint64_t divisor = 1024;
    int unit = 0;
    // n is the value in whole units of the current divisor, so each round moves up one unit. 1 GiB
    // starts with n = 1048576, takes two rounds and prints as "1.0 GiB"; 1536 takes none and
    // prints as "1.5 KiB". The largest 64-bit count stops after five rounds, at the last letter of
    // the table.
    for (std::uint64_t n = bytes >> 10; n >= 1024; n >>= 10) {
        divisor *= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}iB", static_cast<double>(bytes) / static_cast<double>(divisor),
                       "KMGTPE"[unit]);
}

std::uint64_t neededBytes(std::uint64_t estimate) {
    // Multiplying before dividing keeps the fraction in integer arithmetic: 10 GiB gives 12 GiB.
    // 500 MiB gives 600 MiB, which the floor below lifts to 1 GiB.
    std::uint64_t needed = estimate * 12 / 10;
    return needed < oneGiB ? oneGiB : needed;
}

std::uint64_t estimateBytes(std::stop_token stop, const std::vector<std::string>& paths) {
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        (void)fs::walkTree(path, [&](const fs::WalkEntry& entry) {
            const struct stat& st = entry.st;
            // A file's names share its size, so a file counts once when all its names are
            // in the paths, as du counts it.
            bool shared = !S_ISDIR(st.st_mode) && st.st_nlink > 1;
            // A 300-byte file with three names adds 100 at each name. Directories are exempt
            // because their link count does not mean that they have several names to share a size.
            total += static_cast<std::uint64_t>(st.st_size) / (shared ? st.st_nlink : 1);
            // After a stop request the walk goes no deeper, and the sum returned is a partial one.
            return stop.stop_requested() ? fs::WalkOn::skipBelow : fs::WalkOn::descend;
        });
    }
    return total;
}

Result<std::uint64_t> freeBytes(const std::string& dir) {
    // statvfs needs an existing path, and the directory may not be there before the first backup.
    if (auto made = fs::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
    struct statvfs fsStat {};
    if (::statvfs(dir.c_str(), &fsStat) != 0) {
        return std::unexpected(fs::sysError("statfs", dir, errno));
    }
    // f_bavail counts blocks of f_frsize bytes: 262144 blocks of 4096 bytes are 1 GiB.
    return std::uint64_t{fsStat.f_bavail} * std::uint64_t{fsStat.f_frsize};
}

Result<void> checkLocalDiskSpace(const std::string& dir, std::uint64_t estimate) {
    auto available = freeBytes(dir);
    if (!available) {
        return wrapf(available.error(), "Freien Speicher auf {} konnte nicht ermittelt werden: {}",
                     dir);
    }
    std::uint64_t needed = neededBytes(estimate);
    // Exactly the needed amount is enough.
    if (*available >= needed) return {};
    return failf(
        "Nicht genug lokaler Speicher für das Backup: {} frei, benötigt ca. {} (Zwischenspeicher "
        "unter {}). Backup abgebrochen — bitte Speicher freigeben oder Ziel wechseln.",
        humanBytes(*available), humanBytes(needed), dir);
}

std::optional<BackupError> precheckDiskSpace(std::stop_token stop, const std::string& target,
                                             const std::string& repo,
                                             const std::vector<std::string>& paths,
                                             std::uint64_t customerID) {
    if (target != "local" && target != "ftp") return std::nullopt;
    auto checked = checkLocalDiskSpace(repo, estimateBytes(stop, paths));
    if (checked) return std::nullopt;
    logError("local disk precheck failed",
             {{"customer_id", customerID}, {"repo", repo}, {"error", checked.error()}});
    return BackupError{.status = 507, .message = checked.error().text(), .err = checked.error()};
}

}  // namespace tamrel::backup
