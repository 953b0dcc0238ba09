/*
 * Joins path texts without cleaning, checking or creating anything, so the arguments must already
 * be usable path parts.
 */
#include "core/customer/customer_paths.hpp"

#include <fmt/format.h>

namespace tamrel::customer {

std::string customerWebRoot(std::string_view home) {
    return fmt::format("{}/public_html", home);
}

std::string customerTmpDir(std::string_view user, std::string_view root) {
    return fmt::format("{}/{}", root, user);
}

}  // namespace tamrel::customer
