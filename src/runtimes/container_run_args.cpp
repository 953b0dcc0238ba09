/*
 * Turns a container description into the argument list for a detached "podman run". Fixed
 * restrictions are always included, while a limit of 0 or an empty text leaves its option out, so
 * podman's default applies.
 */
#include "runtimes/container_run_args.hpp"

#include <fmt/format.h>

namespace tamrel {

std::vector<std::string> buildContainerRunArgs(const ContainerRunSpec& spec) {
    std::vector<std::string> args{"run", "-d", "--name", spec.name};
    if (!spec.ociRuntime.empty()) args.push_back("--runtime=" + spec.ociRuntime);
    // Everything is dropped and the five listed capabilities are added back.
    args.insert(args.end(), {"--cap-drop=ALL", "--cap-add=CHOWN", "--cap-add=DAC_OVERRIDE",
                             "--cap-add=SETUID", "--cap-add=SETGID", "--cap-add=NET_BIND_SERVICE",
                             "--security-opt=no-new-privileges", "--network=pasta:--no-map-gw",
                             "--restart=unless-stopped", "--pull=newer", "--log-driver=k8s-file"});
    if (!spec.seccompProfile.empty()) {
        args.push_back("--security-opt=seccomp=" + spec.seccompProfile);
    }
    if (spec.memoryMiB > 0) args.push_back(fmt::format("--memory={}m", spec.memoryMiB));
    if (spec.pidsLimit > 0) args.push_back(fmt::format("--pids-limit={}", spec.pidsLimit));
    if (spec.cpus > 0) args.push_back(fmt::format("--cpus={:.2f}", spec.cpus));
    if (!spec.volumeHostDir.empty() && !spec.volumeContainerPath.empty()) {
        args.push_back(fmt::format("-v={}:{}", spec.volumeHostDir, spec.volumeContainerPath));
    }
    args.push_back(fmt::format("-p=127.0.0.1:{}:{}", spec.hostPort, spec.containerPort));
    for (const std::string& entry : spec.env) {
        args.push_back("--env");
        args.push_back(entry);
    }
    // The image must stay last, since podman takes whatever follows it as the container's command.
    args.push_back(spec.image);
    return args;
}

}  // namespace tamrel
