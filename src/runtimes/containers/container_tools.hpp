#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"

namespace tamrel::runtimes {

// The host tools containers need, installed on demand. Each install ends with `stop` (its
// commands are killed, its downloads cut off) and leaves the host as the failing step left it.

// The gVisor runtime, and the wrapper deployments hand to podman: it runs runsc without cgroups
// and with the host's network, which the rootless pasta network needs.
inline constexpr const char* runscPath = "/usr/local/bin/runsc";
inline constexpr const char* runscWrapperPath = "/usr/local/bin/runsc-tamrel";

// The wrapper's content for the runsc at `runsc`.
std::string runscWrapperFor(std::string_view runsc);

// Installs podman and its rootless helpers with apt-get unless podman is on the search path.
// Failures: "apt-get install podman: <why>: <output>", "podman still not on PATH after install".
Result<void> ensurePodman(const TransferStop& stop);

// Installs runsc (when it is not on the search path) from the release server of `cfg`, only once
// its published digest matched, and writes the wrapper (mode 0755) for the runsc found or
// installed unless the wrapper already runs that one.
// Failures: "runsc install: <why>", "write runsc wrapper: <why>".
Result<void> ensureGvisor(const TransferStop& stop, const Config& cfg);

// Installs the image scanner into /usr/local/bin unless it is on the search path: the installer
// script is fetched from `cfg`'s origin and runs only when its SHA-256 is the configured one.
// Failures: "grype install: <why>[: <output>]", "grype not found after install".
Result<void> ensureGrype(const TransferStop& stop, const Config& cfg);

// Whether the scanner is installed: on the search path or in /usr/local/bin.
bool grypePresent();

// The scanner to run: the one on the search path, else /usr/local/bin/grype.
std::string grypeProgram();

}  // namespace tamrel::runtimes
