#include "core/customer/customer_paths.hpp"

#include <fmt/format.h>

namespace tamrel::customer {

std::string customerWebRoot(std::string_view home) {
    return fmt::format("{}/public_html", home);
}

std::string customerTmpDir(std::string_view user) {
    return fmt::format("{}/{}", customerTmpRoot, user);
}

}  // namespace tamrel::customer
