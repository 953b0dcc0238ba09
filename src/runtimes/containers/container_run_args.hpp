#pragma once

#include <string>
#include <vector>

namespace tamrel::runtimes {

// What a container is run with. Zero limits and empty texts leave their arguments out.
struct ContainerRunSpec {
    std::string name{};
    std::string image{};
    int hostPort = 0;
    int containerPort = 0;
    long memoryMiB = 0;
    long pidsLimit = 0;
    double cpus = 0;
    // The file of "NAME=value" lines podman reads the environment from; empty: none. Values are
    // never arguments, which every local account can read in /proc.
    std::string envFile{};
    std::string seccompProfile{};
    std::string volumeHostDir{};
    std::string volumeContainerPath{};
    std::string ociRuntime{};
};

// The complete argument vector of podman's run command, beginning with "run": capabilities
// dropped but for the few a web service needs, no new privileges, the port published on loopback
// only, one argv element per argument (no shell).
std::vector<std::string> buildContainerRunArgs(const ContainerRunSpec& run);

}  // namespace tamrel::runtimes
