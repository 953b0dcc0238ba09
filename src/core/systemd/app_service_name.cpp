/*
 * Puts `user` in as it stands: "web-1" gives "app-web-1.service".
 */
#include "core/systemd/app_service_name.hpp"

#include <fmt/format.h>

namespace tamrel::systemd {

std::string appServiceName(std::string_view user) {
    return fmt::format("app-{}.service", user);
}

}  // namespace tamrel::systemd
