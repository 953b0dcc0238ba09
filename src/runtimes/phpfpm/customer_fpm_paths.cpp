/*
 * Derives the paths and unit names of a customer's own PHP-FPM master and of the shared ones, so
 * that set-up, pool changes and teardown agree on them. The user name goes into them without a
 * check here, which is what acceptableFPMUser is for.
 */
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/phpfpm/shared_pool_branches.hpp"

namespace tamrel::runtimes {

bool acceptableFPMUser(std::string_view user) {
    return patterns::matches(patterns::customerUsernamePattern(), user);
}

std::string customerFPMDir(std::string_view user) {
    return fmt::format("{}/{}", agentpaths::customerFPMRoot(), user);
}

std::string customerFPMPoolPath(std::string_view user) {
    return customerFPMDir(user) + "/pool.conf";
}

std::string customerFPMMasterConfPath(std::string_view user) {
    return customerFPMDir(user) + "/php-fpm.conf";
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

std::string customerPHPVersion(std::string_view user) {
    auto text = fs::readFile(customerPHPVersionMarker(user));
    // A missing marker and an empty one look the same to the caller: both give "".
    return text ? std::string(text::trimSpace(*text)) : std::string();
}

std::string customerFPMUnit(std::string_view user) {
    // A "-" in the user name becomes "\x2d", because systemd would unescape a bare one to "/".
    return fmt::format("tamrel-phpfpm@{}.service", systemd::systemdEscape(user));
}

std::string sharedFPMUnit(std::string_view version) {
    return fmt::format("php{}-fpm.service", version);
}

std::string CustomerPoolPath(std::string_view user, std::string_view sharedPoolDir) {
    std::string own = customerFPMPoolPath(user);
    // During a migration both files exist for a while, since pool.conf is staged before the shared
    // pool is renamed; the own file wins then too.
    if (fs::fileExists(own)) return own;
    return poolFilePath(sharedPoolDir, user);
}

}  // namespace tamrel::runtimes
