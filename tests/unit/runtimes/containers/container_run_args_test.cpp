// podman's run arguments: the fixed confinement, optional limits, loopback-only publishing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtimes/containers/container_run_args.hpp"

namespace tamrel::runtimes {
namespace {

// These eleven arguments appear in every full run below as one block and in this order. All
// capabilities are dropped and five given back. Both tests compare whole vectors, so adding or
// moving an argument in the builder means changing this list too.
const std::vector<std::string> fixedArgs = {"--cap-drop=ALL",
                                            "--cap-add=CHOWN",
                                            "--cap-add=DAC_OVERRIDE",
                                            "--cap-add=SETUID",
                                            "--cap-add=SETGID",
                                            "--cap-add=NET_BIND_SERVICE",
                                            "--security-opt=no-new-privileges",
                                            "--network=pasta:--no-map-gw",
                                            "--restart=unless-stopped",
                                            "--pull=newer",
                                            "--log-driver=k8s-file"};

TEST(ContainerRunArgs, MinimalRun) {
    auto args = buildContainerRunArgs(
        {.name = "tamrel-alice", .image = "nginx:1", .hostPort = 8080, .containerPort = 80});
    // Builds the expected line from its parts: four arguments to open, the fixed block, then the
    // port and the image.
    std::vector<std::string> want{"run", "-d", "--name", "tamrel-alice"};
    want.insert(want.end(), fixedArgs.begin(), fixedArgs.end());
    want.insert(want.end(), {"-p=127.0.0.1:8080:80", "nginx:1"});
    EXPECT_EQ(args, want);
    // Four, eleven and two make 17. The number is written out so that a change to the shared list
    // alone still gets noticed here.
    EXPECT_EQ(args.size(), 17u);
}

TEST(ContainerRunArgs, EveryOption) {
    auto args = buildContainerRunArgs({.name = "tamrel-alice-db",
                                       .image = "postgres:16",
                                       .hostPort = 15432,
                                       .containerPort = 5432,
                                       .memoryMiB = 512,
                                       .pidsLimit = 100,
                                       .cpus = 1.5,
                                       .envFile = "/run/user/1001/tamrel-env-x",
                                       .seccompProfile = "/etc/containers/seccomp.json",
                                       .volumeHostDir = "/var/www/customers/alice/data",
                                       .volumeContainerPath = "/data",
                                       .ociRuntime = "/usr/local/bin/runsc"});
    // The runtime option goes in ahead of the fixed block, while the other options follow it.
    std::vector<std::string> want{"run", "-d", "--name", "tamrel-alice-db",
                                  "--runtime=/usr/local/bin/runsc"};
    want.insert(want.end(), fixedArgs.begin(), fixedArgs.end());
    // Shows how numbers are written: 512 MiB becomes "512m" and 1.5 processors become "1.50", with
    // two decimals. The environment file is passed as two separate arguments, the other options as
    // one each.
    want.insert(want.end(), {"--security-opt=seccomp=/etc/containers/seccomp.json", "--memory=512m",
                             "--pids-limit=100", "--cpus=1.50",
                             "-v=/var/www/customers/alice/data:/data", "-p=127.0.0.1:15432:5432",
                             "--env-file", "/run/user/1001/tamrel-env-x", "postgres:16"});
    EXPECT_EQ(args, want);
}

TEST(ContainerRunArgs, HalfAVolumeAddsNone) {
    // A mount needs both a host directory and a container path. With only one of them set the
    // option is left out, as podman would otherwise get half a mapping.
    for (auto settings : {ContainerRunSpec{.volumeHostDir = "/srv/x"},
                          ContainerRunSpec{.volumeContainerPath = "/data"}}) {
        // Name, image and ports are left at their defaults here, so only the absence of a volume
        // option is checked, not the whole line.
        for (const std::string& arg : buildContainerRunArgs(settings)) {
            EXPECT_FALSE(arg.starts_with("-v=")) << arg;
        }
    }
}

}  // namespace
}  // namespace tamrel::runtimes
