/*
 * Wraps nginx's test and its two reloads as steps that run nothing until applyServiceChange calls
 * them, then uses them on files already changed.
 */
#include "core/nginx/nginx_take_up.hpp"

#include <string>
#include <utility>

#include "core/nginx/nginx_control.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel {

ServiceStep nginxTestCheck() {
    return [] { return judgedRun(runNginxTest()); };
}

ServiceStep nginxUnitReload() {
    return [] { return judgedRun(systemd::reload("nginx")); };
}

ServiceStep nginxCommandReload(std::string_view command) {
    // The step owns a copy, since it may run after the viewed text is gone.
    return stepOf([command = std::string(command)] { return nginxReload(command); });
}

std::expected<ChangeMade, ServiceRefusal> takeUpNginxFiles(std::vector<ServiceStep> reloads) {
    const ServiceSpec plan{
        .service = "nginx", .checks = {nginxTestCheck()}, .reloads = std::move(reloads)};
    // Writes nothing; it only reports the caller's earlier change as made.
    return applyServiceChange(plan, [] { return Result<ChangeMade>(ChangeMade::written); });
}

}  // namespace tamrel
