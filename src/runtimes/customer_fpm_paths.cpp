/*
 * Builds the file paths and systemd unit names behind a customer's PHP-FPM service, from the user
 * name and the PHP branch. The path and unit functions only format text; customerPHPVersion reads
 * the marker file, and CustomerPoolPath looks for the customer's own pool file. Apart from
 * acceptableFPMUser, nothing here checks the name.
 */
#include "runtimes/customer_fpm_paths.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/host/file_exists.hpp"
#include "core/host/trim_space.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/customer_slice_name.hpp"

namespace tamrel {

// The path functions below insert the name as it is, so fpm_reload.cpp calls this before it builds
// a path from a name.
bool acceptableFPMUser(std::string_view user) {
    return patterns::matches(patterns::customerUsernamePattern(), user);
}

std::string customerFPMDir(std::string_view user) {
    return fmt::format("/etc/tamrel/fpm/{}", user);
}

std::string customerFPMPoolPath(std::string_view user) {
    return fmt::format("/etc/tamrel/fpm/{}/pool.conf", user);
}

std::string customerFPMMasterConfPath(std::string_view user) {
    return fmt::format("/etc/tamrel/fpm/{}/php-fpm.conf", user);
}

std::string customerFPMRunDir(std::string_view user) {
    return fmt::format("/run/tamrel/{}", user);
}

std::string customerFPMLogDir(std::string_view user) {
    return fmt::format("/var/log/tamrel/{}", user);
}

std::string customerPHPVersionMarker(std::string_view user) {
    return fmt::format("{}/{}", customerPHPVersionDir, user);
}

// A marker that is missing, unreadable or blank gives the empty string, which callers treat as
// "branch not known". Trimming makes "8.3\n" compare equal to "8.3".
std::string customerPHPVersion(std::string_view user) {
    auto text = fs::readFile(customerPHPVersionMarker(user));
    return text ? std::string(trimSpace(*text)) : std::string();
}

// Unescaping an instance name turns "-" into "/" in systemd, so the name is escaped before it goes
// after the "@".
std::string customerFPMUnit(std::string_view user) {
    return fmt::format("tamrel-phpfpm@{}.service", systemdEscape(user));
}

std::string sharedFPMUnit(std::string_view version) {
    return fmt::format("php{}-fpm.service", version);
}

std::string CustomerPoolPath(std::string_view user, std::string_view version,
                             std::string_view sharedPoolDir) {
    std::string own = customerFPMPoolPath(user);
    // An existing own pool file wins; without one the customer's pool is "<user>.conf" in the
    // shared directory.
    if (fileExists(own)) return own;
    return fmt::format("{}/{}.conf", sharedPoolDir, user);
}

}  // namespace tamrel
