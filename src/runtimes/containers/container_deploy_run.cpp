/*
 * Puts the host's preparation in front of deployContainer: podman, then the customer's rootless
 * setup, then the deployment itself. A preparation step that fails ends the call before
 * deployContainer is reached, and its answer is built here; deployContainer's own errors pass
 * through unchanged.
 */
#include "runtimes/containers/container_deploy_run.hpp"

#include "core/customer/subid.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "runtimes/containers/container_tools.hpp"
#include "runtimes/containers/container_user.hpp"

namespace tamrel::runtimes {

std::expected<ContainerDeployOutcome, ContainerDeployError> deployCustomerContainer(
    const TransferStop& stop, const Config& cfg, const host::UserAccount& customer,
    const ContainerDeployRequest& request) {
    if (!exec::lookPath("podman")) {
        logInfo("container: podman missing, self-installing before deploy");
        // Only the stop token goes to the install, not the deadline. The deadline is a fixed point
        // in time, so what the install takes is missing from what deployContainer has left.
        if (auto installed = ensurePodman({.stop = stop.stop}); !installed) {
            logError("container: on-demand podman install failed",
                     {{"error", installed.error().text()}});
            return std::unexpected(
                ContainerDeployError{.status = 503,
                                     .err = "podman_not_installed",
                                     .message = "Container-Runtime nicht installiert"});
        }
        RunSubIDMigration();
    }
    if (auto ready = ensureContainerUser(customer.name); !ready) {
        logError("container: user prep failed",
                 {{"user", customer.name}, {"error", ready.error().text()}});
        return std::unexpected(
            ContainerDeployError{.status = 500,
                                 .err = ready.error().text(),
                                 .message = "Container-User-Setup fehlgeschlagen"});
    }
    // The empty role stands for the primary container.
    auto deployed = deployContainer(stop, cfg, customer, "", request);
    if (deployed)
        logInfo("container: deployed", {{"user", customer.name}, {"image", request.image}});
    return deployed;
}

}  // namespace tamrel::runtimes
