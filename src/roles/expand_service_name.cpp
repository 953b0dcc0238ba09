/*
 * Turns a service entry into unit names: "php*-fpm" becomes the PHP-FPM units systemd has files
 * for, and other entries come back unchanged. A failed listing gives an empty list, not an error.
 */
#include "core/systemd/systemctl.hpp"
#include "roles/role_setup_handler.hpp"

namespace tamrel::roles {

std::vector<std::string> expandServiceName(std::string_view entry) {
    if (entry != "php*-fpm") return {std::string(entry)};
    std::vector<std::string> units;
    for (std::string name :
         systemd::unitFiles({"php*-fpm.service"}).value_or(std::vector<std::string>{})) {
        // "php8.2-fpm.service" becomes "php8.2-fpm".
        if (name.ends_with(".service"))
            name.resize(name.size() - std::string_view(".service").size());
        if (name.starts_with("php") && name.ends_with("-fpm")) units.push_back(std::move(name));
    }
    return units;
}

}  // namespace tamrel::roles
