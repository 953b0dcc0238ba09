/*
 * Reads PHP-FPM pool files without changing them: it lists the pool names of a directory and pulls
 * two settings out of pool texts. Both settings share one line search, firstSetting, and differ in
 * the parser they hand to it. The drift scan reports the customers' own pools first and remembers
 * those users, then walks the shared pools and leaves them out. A file that cannot be read counts
 * as empty text, so it yields no setting instead of an error.
 */
#include "runtimes/phpfpm/fpm_pool_files.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "core/config/agent_paths.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/php/php_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::runtimes {

namespace {

namespace stdfs = std::filesystem;

// The value of the first line, comments skipped, that begins with `key` and holds "=": the text
// after the first "=", trimmed, passed to `take` until it accepts one.
template <class T, class Take>
std::optional<T> firstSetting(std::string_view text, std::string_view key, Take take) {
    // The bound is inclusive because start equals the size after a final newline; that empty rest
    // is skipped. After the last line start is size + 1, which ends the loop.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text::trimSpace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with(';') || !line.starts_with(key)) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // A rejected value does not end the search: with "pm.max_children = 0" above
        // "pm.max_children = 20" the result is 20.
        if (std::optional<T> value = take(text::trimSpace(line.substr(eq + 1)))) return value;
    }
    return std::nullopt;
}

std::string fileText(const std::string& path) {
    auto text = fs::readFile(path);
    return text ? std::move(*text) : std::string();
}

// Appends nothing when the text has no usable pm.max_children; the scan relies on this and
// compares the size of `out` before and after.
void addIfLimited(std::vector<PoolStatus>& out, const std::string& path, std::string user,
                  std::string version) {
    std::string text = fileText(path);
    auto maxChildren = poolMaxChildren(text);
    if (!maxChildren) return;
    auto shortOpenTag = poolShortOpenTag(text);
    out.push_back({.username = std::move(user),
                   .phpVersion = std::move(version),
                   .maxChildren = *maxChildren,
                   .shortOpenTag = shortOpenTag.value_or(false),
                   .shortOpenTagKnown = shortOpenTag.has_value()});
}

}  // namespace

Result<std::optional<std::vector<std::string>>> listPools(const std::string& dir) {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec == std::errc::no_such_file_or_directory) {
        return std::optional<std::vector<std::string>>(std::vector<std::string>{});
    }
    if (ec) return failf("read pool dir {}: {}", dir, ec.message());
    std::vector<std::string> names;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // symlink_status does not follow links, so a link ending in ".conf" is listed even when it
        // points to a directory.
        if (it->symlink_status(typeError).type() == stdfs::file_type::directory) continue;
        std::string name = it->path().filename().string();
        if (name.ends_with(".conf")) names.push_back(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done; this check tells a broken listing from a complete one.
    if (ec) return failf("read pool dir {}: {}", dir, ec.message());
    if (names.empty()) return std::optional<std::vector<std::string>>();
    std::ranges::sort(names);
    return std::optional(std::move(names));
}

std::optional<std::int64_t> poolMaxChildren(std::string_view text) {
    return firstSetting<std::int64_t>(text, "pm.max_children",
                                      [](std::string_view value) -> std::optional<std::int64_t> {
                                          value = text::trimSpace(value.substr(0, value.find(';')));
                                          std::int64_t n = 0;
                                          size_t digits = 0;
                                          for (char c : value) {
                                              if (!std::isdigit(static_cast<unsigned char>(c)))
                                                  break;
                                              // Keeps the next step within int64: the largest n
                                              // let through is 922337203685477579, and ten times
                                              // that plus 9 still fits. A longer number is
                                              // rejected, not clamped.
                                              if (n > (INT64_MAX - 9) / 10) return std::nullopt;
                                              n = n * 10 + (c - '0');
                                              ++digits;
                                          }
                                          // "20abc" gives 20, since reading stops at the first
                                          // non-digit, while "abc", "-5" and "0" are rejected.
                                          if (digits == 0 || n <= 0) return std::nullopt;
                                          return n;
                                      });
}

std::optional<std::int64_t> parsePoolMaxChildren(const std::string& path) {
    return poolMaxChildren(fileText(path));
}

std::optional<bool> poolShortOpenTag(std::string_view text) {
    return firstSetting<bool>(text, "php_flag[short_open_tag]", [](std::string_view value) {
        // No value is rejected here, so the first matching line decides, and a value outside the
        // three accepted words means false rather than unset.
        std::string lower = text::toLowerAscii(value);
        return std::optional(lower == "on" || lower == "1" || lower == "true");
    });
}

std::optional<bool> parsePoolShortOpenTag(const std::string& path) {
    return poolShortOpenTag(fileText(path));
}

std::vector<PoolStatus> scanFPMPoolMaxChildren() {
    std::vector<PoolStatus> pools;
    std::set<std::string> ownMasters;
    std::error_code ec;
    std::vector<std::string> names;
    // If the root cannot be opened, ec ends the loop before its first pass and the scan goes on
    // with the shared pools alone.
    for (stdfs::directory_iterator it(agentpaths::customerFPMRoot(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) names.push_back(it->path().filename().string());
    }
    std::ranges::sort(names);
    for (const std::string& name : names) {
        size_t before = pools.size();
        addIfLimited(pools, customerFPMPoolPath(name), name, customerPHPVersion(name));
        // An own pool without a usable limit does not mark the user, so a shared pool of the same
        // name can still be reported.
        if (pools.size() > before) ownMasters.insert(name);
    }
    for (const std::string& path : fs::globPaths(php::poolFilesGlob())) {
        std::vector<std::string_view> parts = text::splitOn(path, '/');
        std::string_view file = parts.back();
        std::string name(file.substr(0, file.size() - 5));
        // The size test must come before parts[3] is read. "/etc/php/8.3/fpm/pool.d/anna.conf"
        // splits into an empty part, "etc", "php", "8.3" and so on, so index 3 is the branch.
        if (ownMasters.contains(name) || parts.size() < 5) continue;
        addIfLimited(pools, path, name, std::string(parts[3]));
    }
    return pools;
}

}  // namespace tamrel::runtimes
