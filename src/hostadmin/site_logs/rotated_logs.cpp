/*
 * Lists a site log together with its rotated copies. rotatedLogs opens the customer's directory
 * beneath the log root, lets rotationIndex decide which entries belong to the log, takes size and
 * time from the entry itself, and sorts at the end because readdir promises no order.
 */
#include "hostadmin/site_logs/rotated_logs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/chrono.h>

#include "core/fs/confined_open.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::hostadmin {

namespace {

// The rotation index of `name`, or nothing for a name that is no copy of `baseName`.
std::optional<std::int64_t> rotationIndex(std::string_view name, std::string_view baseName) {
    if (!name.starts_with(baseName)) return std::nullopt;
    // With the base "a.de.error.log", the name "a.de.error.log.2.gz" leaves ".2.gz", then "2", so
    // the index is 2; "a.de.error.log.old" leaves "old" and is no copy.
    std::string_view rest = name.substr(baseName.size());
    if (rest.empty()) return 0;
    if (!rest.starts_with('.')) return std::nullopt;
    rest.remove_prefix(1);
    if (rest.ends_with(".gz")) rest.remove_suffix(3);
    std::int64_t index = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return index;
}

std::string utcStamp(time_t seconds) {
    struct tm utc {};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc);
}

}  // namespace

std::vector<rotatedLogEntry> rotatedLogs(std::string_view user, std::string_view baseName) {
    std::vector<rotatedLogEntry> entries;
    auto dirFd = fs::openBeneath(std::string(sitelogs::siteLogsRoot), user,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!dirFd) return entries;
    DIR* dir = ::fdopendir(dirFd->get());
    if (dir == nullptr) return entries;
    dirFd->release();  // the stream owns it now
    while (const dirent* entry = ::readdir(dir)) {
        auto index = rotationIndex(entry->d_name, baseName);
        if (!index) continue;
        struct stat st {};
        // An entry that vanished since readdir returned it is skipped, and the listing goes on.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({entry->d_name, *index, static_cast<std::int64_t>(st.st_size),
                           utcStamp(st.st_mtim.tv_sec)});
    }
    ::closedir(dir);
    // Stable, so a plain and a .gz copy with the same index keep the order in which the directory
    // gave them.
    std::ranges::stable_sort(entries, {}, &rotatedLogEntry::Index);
    return entries;
}

}  // namespace tamrel::hostadmin
