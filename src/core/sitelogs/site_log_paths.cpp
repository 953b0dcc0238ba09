/*
 * Joins the paths of the site logs as text, without touching the file system. `user` and `name` go
 * in as given, so callers must have checked them.
 */
#include "core/sitelogs/site_log_paths.hpp"
#include "core/customer/customer_paths.hpp"

#include <fmt/format.h>

namespace tamrel::sitelogs {

namespace {}  // namespace

std::string siteLogDir(std::string_view user, std::string_view root) {
    return fmt::format("{}/{}", root, user);
}

std::string siteLogFile(std::string_view user, std::string_view name, std::string_view root) {
    return fmt::format("{}/{}/{}", root, user, name);
}

// Always uses the fixed root, unlike the two functions above, which accept another.
std::string allAccessLogsGlob() {
    return fmt::format("{}/*/*.access.log", siteLogsRoot);
}

std::string legacyLogDir(std::string_view user) {
    return fmt::format("{}/{}/logs", customer::fixedCustomersRoot, user);
}

}  // namespace tamrel::sitelogs
