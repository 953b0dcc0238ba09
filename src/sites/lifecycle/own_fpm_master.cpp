/*
 * Decides whether a new site's PHP request fits the customer's existing PHP-FPM master. The pool
 * file's presence shows that there is such a master, and its parsed settings are compared with the
 * request. A differing branch ends the check with its own message; differing settings are
 * collected and reported together.
 */
#include "sites/lifecycle/own_fpm_master.hpp"

#include <sys/stat.h>

#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::sites {

namespace {

// The "key = value" settings of a pool file, comment lines skipped.
std::map<std::string, std::string, std::less<>> poolSettings(std::string_view text) {
    std::map<std::string, std::string, std::less<>> settings;
    while (!text.empty()) {
        // A last line without a newline ends at the text's size, and the clamp below keeps the
        // removal within it: for "a = 1" both are 5, so the loop ends.
        size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text::trimSpace(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.starts_with(';') || line.starts_with('#')) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first '=', so a value may hold more of them; a repeated key keeps
        // its last value.
        settings[std::string(text::trimSpace(line.substr(0, eq)))] =
            text::trimSpace(line.substr(eq + 1));
    }
    return settings;
}

// The branch of the socket "/run/php/php<branch>-fpm-<user>.sock" the pool listens on.
std::string listenBranch(std::string_view listen) {
    constexpr std::string_view prefix = "/run/php/php";
    if (!listen.starts_with(prefix)) return {};
    listen.remove_prefix(prefix.size());
    // "/run/php/php8.3-fpm-web1.sock" has lost its prefix by now and is cut before "-fpm-", which
    // leaves "8.3".
    return std::string(listen.substr(0, listen.find("-fpm-")));
}

}  // namespace

bool hasOwnFPMMaster(const std::string& user) {
    struct stat st {};
    return ::stat(runtimes::customerFPMPoolPath(user).c_str(), &st) == 0;
}

std::optional<std::string> ownFPMMasterConflict(const CreateSiteRequest& r) {
    if (!hasOwnFPMMaster(r.Username)) return std::nullopt;
    // An unreadable pool file reads as empty, so each setting asked for then counts as unset and
    // differing.
    auto settings =
        poolSettings(fs::readFile(runtimes::customerFPMPoolPath(r.Username)).value_or(""));
    std::string branch = runtimes::customerPHPVersion(r.Username);
    // The socket name is only the fallback; if it gives no branch either, the branch check is
    // skipped.
    if (branch.empty()) branch = listenBranch(settings["listen"]);
    if (!branch.empty() && branch != r.PHPVersion) {
        return fmt::format(
            "customer {} runs its own PHP-FPM master on PHP {}; a site on PHP {} would not be "
            "served",
            r.Username, branch, r.PHPVersion);
    }

    struct Asked {
        const char* key;
        std::string value;  // empty: not asked for
    };
    const Asked asked[] = {
        {"pm.max_children", r.PHPWorkers >= 1 ? std::to_string(r.PHPWorkers) : ""},
        {"php_admin_value[memory_limit]", r.PHPMemoryLimit},
        {"php_admin_value[upload_max_filesize]", r.PHPUploadMaxSize},
        {"php_admin_value[post_max_size]", r.PHPPostMaxSize},
        {"php_admin_value[max_execution_time]",
         r.PHPMaxExecTime > 0 ? std::to_string(r.PHPMaxExecTime) : ""},
        {"php_admin_value[max_input_vars]",
         r.PHPMaxInputVars > 0 ? std::to_string(r.PHPMaxInputVars) : ""},
    };
    std::vector<std::string> differing;
    for (const Asked& a : asked) {
        auto current = settings.find(std::string_view(a.key));
        std::string have = current == settings.end() ? "" : current->second;
        // Values are compared as text: 256M asked for against a pool's 128M is reported as
        // "php_admin_value[memory_limit] = 128M", the pool's value and not the requested one.
        if (!a.value.empty() && a.value != have) {
            differing.push_back(fmt::format("{} = {}", a.key, have.empty() ? "unset" : have));
        }
    }
    if (differing.empty()) return std::nullopt;
    return fmt::format(
        "customer {} runs its own PHP-FPM master, whose pool keeps {}; change the pool through "
        "the PHP settings, not with a new site",
        r.Username, fmt::join(differing, ", "));
}

}  // namespace tamrel::sites
