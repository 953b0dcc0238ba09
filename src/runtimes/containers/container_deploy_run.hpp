#pragma once

#include <expected>

#include "core/config/config.hpp"
#include "core/download/transfer_stop.hpp"
#include "core/host/user_account.hpp"
#include "runtimes/containers/container_deploy.hpp"

namespace tamrel::runtimes {

// Deploys a checked request as the customer's primary container on a host made ready for it:
// podman installed first when it is missing (then the subordinate ids of every customer are
// brought in line) and the customer prepared for rootless containers, then deployContainer.
// Refusals besides deployContainer's: 503 "podman_not_installed" and 500 with why the customer
// could not be prepared; both logged, as is the deployment.
std::expected<ContainerDeployOutcome, ContainerDeployError> deployCustomerContainer(
    const TransferStop& stop, const Config& cfg, const host::UserAccount& customer,
    const ContainerDeployRequest& request);

}  // namespace tamrel::runtimes
