#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/download/transfer_stop.hpp"
#include "core/host/user_account.hpp"
#include "core/json/fields.hpp"
#include "runtimes/containers/container_scan.hpp"

namespace tamrel::runtimes {

// The body of a deployment: the image, its ports and limits, the gate on critical
// vulnerabilities, a data directory to mount and the runtime. Zero limits mean none.
struct ContainerDeployRequest {
    std::string image;
    std::int64_t internalPort = 0;
    std::int64_t hostPort = 0;
    std::vector<std::string> env;  // "NAME=value"
    std::int64_t memoryMB = 0;
    double cpus = 0;
    std::int64_t pidsLimit = 0;
    std::string cveGate;  // "critical", "fixable-critical", else no gate
    bool force = false;
    std::string volumePath;  // inside the container; empty: no data directory
    std::string isolation;   // "gvisor", else podman's default runtime
    std::int64_t volumeOwnerUid = 0;

    static constexpr auto fields() {
        using R = ContainerDeployRequest;
        return std::tuple{requiredField("image", &R::image),
                          requiredField("internal_port", &R::internalPort),
                          requiredField("host_port", &R::hostPort),
                          field("env", &R::env),
                          field("memory_mb", &R::memoryMB).atMost(16777216),
                          field("cpus", &R::cpus),
                          field("pids_limit", &R::pidsLimit).atMost(4194304),
                          field("cve_gate", &R::cveGate),
                          field("force", &R::force),
                          field("volume_path", &R::volumePath).path(),
                          field("isolation", &R::isolation),
                          field("volume_owner_uid", &R::volumeOwnerUid)};
    }
};

// How a refused or failed deployment is answered: the status, the envelope's "error" and
// "message", and the scan that blocked it, if any.
struct ContainerDeployError {
    int status = 500;
    std::string err;
    std::string message;
    std::optional<CveScanResult> scan;
};

// A started container and the scan of its image (none without a scanner or after a failed scan).
struct ContainerDeployOutcome {
    std::string name;
    std::optional<CveScanResult> scan;
};

// What the deploy route answers: the container's name, the host port the request asked for and
// the image scan (null without one).
struct ContainerDeployed {
    std::string name;
    std::int64_t hostPort = 0;
    std::optional<CveScanResult> scan;

    static constexpr auto fields() {
        using D = ContainerDeployed;
        return std::tuple{field("name", &D::name), field("host_port", &D::hostPort),
                          field("scan", &D::scan)};
    }
};

// The checks of the request that need nothing of the host, in this order: "invalid image
// reference", "invalid port", "invalid env entry", "invalid volume path", "invalid volume owner
// uid" (all 400).
std::optional<ContainerDeployError> checkDeployRequest(const ContainerDeployRequest& request);

// Deploys a checked request as the customer's container of `role`: the gVisor runtime when
// asked, the scan and its gate, the data directory "<home>/container-data", then the old
// container of that name is removed and the new one run. Nothing before that removal touches a
// running deployment, so a refused or blocked image leaves it as it was. Every command ends with
// `stop`.
std::expected<ContainerDeployOutcome, ContainerDeployError> deployContainer(
    const TransferStop& stop, const Config& cfg, const host::UserAccount& customer,
    const std::string& role, const ContainerDeployRequest& request);

}  // namespace tamrel::runtimes
