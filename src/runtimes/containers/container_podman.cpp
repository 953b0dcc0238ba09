/*
 * Names a customer's containers, hands podman commands on with the caller's deadline and stop
 * token, and turns a failed run into text.
 */
#include "runtimes/containers/container_podman.hpp"

#include "core/text/trim_space.hpp"
#include "runtimes/containers/container_user.hpp"

namespace tamrel::runtimes {

std::string containerName(std::string_view user, std::string_view role) {
    std::string name = "tamrel-" + std::string(user);
    // User "web1" with role "worker" gives "tamrel-web1-worker"; "" and "primary" both give
    // "tamrel-web1" and so address the same container.
    if (!role.empty() && role != "primary") name += "-" + std::string(role);
    return name;
}

Result<exec::RunResult> runPodman(const TransferStop& stop, const std::string& user,
                                  const std::vector<std::string>& args, exec::Capture capture) {
    return podmanAsCustomer(user, args,
                            {.capture = capture, .deadline = stop.deadline, .stop = stop.stop});
}

std::string podmanFailure(const exec::RunResult& ran) {
    std::string_view said = text::trimSpace(ran.out);
    return said.empty() ? ran.failure().text() : std::string(said);
}

}  // namespace tamrel::runtimes
