/*
 * Gives each customer a folder of drop-ins inside a shared drop-in directory, and names the files
 * in it.
 */
#include "core/customer/dropin_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs/sys_error.hpp"

namespace tamrel::customer {

std::string customerDropinDir(std::string_view dir, std::string_view user) {
    return fmt::format("{}/{}", dir, user);
}

std::string customerDropinPath(std::string_view dir, std::string_view user, std::string_view name) {
    return fmt::format("{}/{}/{}.conf", dir, user, name);
}

Result<void> makeCustomerDropinDir(std::string_view dir, std::string_view user) {
    // The parent comes first, since mkdir makes one level only.
    for (const std::string& path : {std::string(dir), customerDropinDir(dir, user)}) {
        // EEXIST counts as done, so repeated calls succeed; an existing folder keeps its mode.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", path, errno));
        }
    }
    return {};
}

}  // namespace tamrel::customer
