/*
 * Reads the resource use of customer slices from their cgroup v2 files and joins it with the
 * cached limits. A user name leads to a directory, whose files are parsed into one SliceMetrics; a
 * file that cannot be read leaves its fields at their defaults. The kernel's throttling counters
 * only grow, so a single reading tells whether a slice was ever throttled. The live variants
 * therefore take two readings and compare them. The list variants find the slices by scanning the
 * same parent directories that the lookup by user tries.
 */
#include "runtimes/slices/slice_metrics.hpp"

#include <glob.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/slices/slice_limits_cache.hpp"
#include "runtimes/slices/slice_unit.hpp"

namespace tamrel::runtimes {

namespace {

using namespace std::chrono_literals;

// The time between the two readings of a live query, during which the calling thread sleeps.
constexpr auto liveWindow = 700ms;

// Accepts only text that is a number from end to end: "12" gives 12, while "max", "12 ", an empty
// text or a value beyond 64 bits gives nothing.
std::optional<std::int64_t> parseNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Calls `each` for every line of `text`.
template <class Each>
void forEachLine(std::string_view text, Each each) {
    // A final newline does not produce an extra empty line, but an empty line in the middle is
    // passed on.
    while (!text.empty()) {
        size_t newline = text.find('\n');
        each(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
}

// Calls `each` for every blank-separated field of `line`.
template <class Each>
void forEachField(std::string_view line, Each each) {
    while (!line.empty()) {
        // Leading blanks are skipped first, so runs of blanks yield no empty fields: "high  3"
        // gives "high" and "3".
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        size_t end = line.find_first_of(" \t\r");
        each(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
}

std::optional<std::string> readIn(const std::string& dir, const char* file) {
    auto text = fs::readFile(dir + "/" + file);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::vector<std::string> sliceEntries(const std::string& dir) {
    // The dash in the pattern keeps the parent "tamrel.slice" itself out when the cgroup root is
    // scanned.
    std::string pattern = dir + "/tamrel-*.slice";
    glob_t matches{};
    std::vector<std::string> names;
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            std::string_view path = matches.gl_pathv[i];
            // Copied into a string because globfree releases the memory behind the view.
            names.emplace_back(fs::baseName(path));
        }
    }
    ::globfree(&matches);
    return names;
}

// Gives an entry that carries only the user name, with `available` unset, when the name is invalid
// or no directory exists. A null `cache` means the limits file is read here; a listing passes its
// own copy, so the file is not read again for each slice.
SliceMetrics readSliceMetricsWith(const std::string& user, const std::string& root,
                                  const SliceLimitsCache* cache) {
    SliceMetrics none{.username = user};
    if (!validSliceUserName(user)) return none;
    auto dir = findSliceCgroupDir(user, root);
    if (!dir) return none;
    // Declared outside the block because `cache` may point to it until the lookup below.
    SliceLimitsCache read;
    if (cache == nullptr) {
        read = readLimitsCache();
        cache = &read;
    }
    // A slice without a cache entry is still measured, just without limits.
    auto entry = cache->find(user);
    return readSliceMetricsIn(*dir, user,
                              entry == cache->end() ? std::nullopt : std::optional(entry->second));
}

}  // namespace

std::optional<std::int64_t> parseCgroupInteger(std::string_view text) {
    return parseNumber(text::trimSpace(text));
}

CPUStat parseCPUStat(std::string_view text) {
    CPUStat stat;
    forEachLine(text, [&](std::string_view line) {
        auto value = [&](std::string_view key) -> std::optional<std::int64_t> {
            // The keys end in a blank, so a longer key with the same beginning does not match.
            if (!line.starts_with(key)) return std::nullopt;
            return parseNumber(text::trimSpace(line.substr(key.size())));
        };
        if (auto v = value("usage_usec ")) {
            stat.usageUsec = *v;
        } else if (auto v = value("throttled_usec ")) {
            stat.throttledUsec = *v;
        } else if (auto v = value("nr_throttled ")) {
            // This counter is cumulative, so the flag means that throttling happened at some time
            // since the cgroup was created.
            stat.throttled = *v > 0;
        }
    });
    return stat;
}

// Adds up all devices, one per line: "8:0 rbytes=4096 wbytes=0" and "8:16 rbytes=8192 wbytes=512"
// give {12288, 512}. Fields that do not parse count as 0.
std::pair<std::int64_t, std::int64_t> parseIOStat(std::string_view text) {
    std::int64_t read = 0;
    std::int64_t written = 0;
    forEachLine(text, [&](std::string_view line) {
        forEachField(line, [&](std::string_view field) {
            if (field.starts_with("rbytes=")) {
                read += parseNumber(field.substr(7)).value_or(0);
            } else if (field.starts_with("wbytes=")) {
                written += parseNumber(field.substr(7)).value_or(0);
            }
        });
    });
    return {read, written};
}

// Adds the "high" and "max" counters and skips the others: "high 3", "max 2" and "oom 1" give a
// total of 5 and a hit.
std::pair<std::int64_t, bool> parseMemoryEvents(std::string_view text) {
    std::int64_t total = 0;
    bool hit = false;
    forEachLine(text, [&](std::string_view line) {
        if (!line.starts_with("high ") && !line.starts_with("max ")) return;
        std::vector<std::string_view> fields;
        forEachField(line, [&](std::string_view f) { fields.push_back(f); });
        if (fields.size() != 2) return;
        std::int64_t n = parseNumber(fields[1]).value_or(0);
        total += n;
        if (n > 0) hit = true;
    });
    return {total, hit};
}

std::optional<std::string> findSliceCgroupDir(std::string_view user, const std::string& root) {
    std::string slice = systemd::customerSliceName(user);
    // The order decides which directory wins if the slice exists under several parents.
    for (const char* parent : {"/tamrel.slice/", "/user.slice/", "/"}) {
        std::string dir = root + parent + slice;
        if (std::error_code missing; std::filesystem::is_directory(dir, missing)) return dir;
    }
    return std::nullopt;
}

SliceMetrics readSliceMetricsIn(const std::string& dir, std::string_view user,
                                const std::optional<SliceLimits>& limits) {
    // An existing directory alone makes the slice available, even if some of its files cannot be
    // read.
    SliceMetrics m{.username = std::string(user), .available = true};
    if (limits) {
        m.memoryMaxMB = limits->memoryMaxMB;
        m.tasksMax = limits->tasksMax;
        m.cpuQuotaPct = limits->cpuQuotaPct;
    }
    if (auto text = readIn(dir, "memory.current")) {
        m.memoryCurrentMB =
            static_cast<double>(parseCgroupInteger(*text).value_or(0)) / bytesPerMiB;
        // Guards the division, as the limit is 0 when none is cached. With 512 MiB in use and a
        // limit of 2048 the result is 25 percent.
        if (m.memoryMaxMB > 0) {
            m.memoryPercent = m.memoryCurrentMB / static_cast<double>(m.memoryMaxMB) * 100;
        }
    }
    if (auto text = readIn(dir, "cpu.stat")) {
        CPUStat stat = parseCPUStat(*text);
        m.cpuUsageUsec = stat.usageUsec;
        m.cpuThrottledUsec = stat.throttledUsec;
        m.cpuThrottled = stat.throttled;
    }
    if (auto text = readIn(dir, "pids.current")) {
        m.tasksCurrent = parseCgroupInteger(*text).value_or(0);
    }
    if (auto text = readIn(dir, "io.stat")) {
        auto [read, written] = parseIOStat(*text);
        m.ioReadMB = static_cast<double>(read) / bytesPerMiB;
        m.ioWriteMB = static_cast<double>(written) / bytesPerMiB;
    }
    if (auto text = readIn(dir, "memory.events")) {
        auto [total, hit] = parseMemoryEvents(*text);
        m.memoryEventsTotal = total;
        m.memoryThrottled = hit;
    }
    return m;
}

// Replaces the flags of the second reading with whether the counters grew between the two. If they
// went from 5 to 5 the flag is false, although the single reading had set it. The other values
// stay those of the second reading.
SliceMetrics throttlingSince(const SliceMetrics& first, SliceMetrics second) {
    second.cpuThrottled = second.cpuThrottledUsec > first.cpuThrottledUsec;
    second.memoryThrottled = second.memoryEventsTotal > first.memoryEventsTotal;
    return second;
}

SliceMetrics ReadSliceMetrics(const std::string& user, const std::string& root) {
    return readSliceMetricsWith(user, root, nullptr);
}

SliceMetrics ReadSliceMetricsLive(const std::string& user, const std::string& root) {
    SliceMetrics first = ReadSliceMetrics(user, root);
    // A slice that is not there is answered at once, without the wait.
    if (!first.available) return first;
    std::this_thread::sleep_for(liveWindow);
    SliceMetrics second = ReadSliceMetrics(user, root);
    // The slice vanished during the wait, so the first reading is returned with its flags covering
    // the time since creation.
    if (!second.available) return first;
    return throttlingSince(first, std::move(second));
}

std::vector<SliceMetrics> ListAllSliceMetrics(const std::string& root) {
    std::vector<SliceMetrics> all;
    std::set<std::string> seen;
    // Read once, so all slices of one listing get their limits from the same state of the file.
    SliceLimitsCache cache = readLimitsCache();
    // Same order as in findSliceCgroupDir, which looks up each user's directory again.
    for (const std::string& dir : {root + "/tamrel.slice", root + "/user.slice", root}) {
        for (const std::string& entry : sliceEntries(dir)) {
            // Names that are not an escaped customer name (the PHP-FPM template slice
            // "tamrel-phpfpm@.slice", slices nested by a raw "-") are not customers.
            auto user = systemd::customerFromSliceName(entry);
            // The insert comes last so that only valid customer names are recorded; a customer met
            // again under a later parent is skipped.
            if (!user || !validSliceUserName(*user) || !seen.insert(*user).second) continue;
            all.push_back(readSliceMetricsWith(*user, root, &cache));
        }
    }
    return all;
}

// Takes two full listings around one sleep, so the wait does not grow with the number of slices.
std::vector<SliceMetrics> ListAllSliceMetricsLive(const std::string& root) {
    std::map<std::string, SliceMetrics> first;
    for (SliceMetrics& m : ListAllSliceMetrics(root)) first.emplace(m.username, std::move(m));
    std::this_thread::sleep_for(liveWindow);
    std::vector<SliceMetrics> second = ListAllSliceMetrics(root);
    for (SliceMetrics& m : second) {
        // A slice that appeared during the wait has no first reading and keeps its flags since
        // creation; one that vanished is missing from the result.
        if (auto it = first.find(m.username); it != first.end()) m = throttlingSince(it->second, m);
    }
    return second;
}

}  // namespace tamrel::runtimes
