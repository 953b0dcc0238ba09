#include <sstream>

#include "core/exec/checked_run.hpp"
#include "roles/role_setup_handler.hpp"

namespace tamrel::roles {

std::vector<std::string> expandServiceName(std::string_view entry) {
    if (entry != "php*-fpm") return {std::string(entry)};
    // The pattern is one argument that systemctl matches itself.
    exec::CheckedRun listed = exec::runChecked(
        {"systemctl", "list-unit-files", "php*-fpm.service", "--no-legend", "--no-pager"});
    if (!listed.ok()) return {};
    std::vector<std::string> units;
    std::istringstream lines(listed.result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        if (!(fields >> name)) continue;
        if (name.ends_with(".service"))
            name.resize(name.size() - std::string_view(".service").size());
        if (name.starts_with("php") && name.ends_with("-fpm")) units.push_back(std::move(name));
    }
    return units;
}

}  // namespace tamrel::roles
