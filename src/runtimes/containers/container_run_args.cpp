/*
 * Builds podman's argument vector from the spec: fixed restrictions first, then the options the
 * spec fills in, the image last. It neither checks the values nor runs anything, so they must be
 * valid on arrival.
 */
#include "runtimes/containers/container_run_args.hpp"

#include <fmt/format.h>

namespace tamrel::runtimes {

std::vector<std::string> buildContainerRunArgs(const ContainerRunSpec& run) {
    std::vector<std::string> args{"run", "-d", "--name", run.name};
    if (!run.ociRuntime.empty()) args.push_back("--runtime=" + run.ociRuntime);
    // Dropping all capabilities leaves just the five added back. "--no-map-gw" keeps pasta from
    // mapping the gateway address to the host, which would let the container reach services on the
    // host's loopback.
    args.insert(args.end(), {"--cap-drop=ALL", "--cap-add=CHOWN", "--cap-add=DAC_OVERRIDE",
                             "--cap-add=SETUID", "--cap-add=SETGID", "--cap-add=NET_BIND_SERVICE",
                             "--security-opt=no-new-privileges", "--network=pasta:--no-map-gw",
                             "--restart=unless-stopped", "--pull=newer", "--log-driver=k8s-file"});
    if (!run.seccompProfile.empty()) {
        args.push_back("--security-opt=seccomp=" + run.seccompProfile);
    }
    if (run.memoryMiB > 0) args.push_back(fmt::format("--memory={}m", run.memoryMiB));
    if (run.pidsLimit > 0) args.push_back(fmt::format("--pids-limit={}", run.pidsLimit));
    if (run.cpus > 0) args.push_back(fmt::format("--cpus={:.2f}", run.cpus));
    // A mount needs both sides; with one missing it is left out.
    if (!run.volumeHostDir.empty() && !run.volumeContainerPath.empty()) {
        args.push_back(fmt::format("-v={}:{}", run.volumeHostDir, run.volumeContainerPath));
    }
    args.push_back(fmt::format("-p=127.0.0.1:{}:{}", run.hostPort, run.containerPort));
    if (!run.envFile.empty()) {
        args.push_back("--env-file");
        args.push_back(run.envFile);
    }
    // Must stay last: podman takes whatever follows the image as the container's command.
    args.push_back(run.image);
    return args;
}

}  // namespace tamrel::runtimes
