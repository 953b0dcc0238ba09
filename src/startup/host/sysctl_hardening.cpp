#include "startup/host/sysctl_hardening.hpp"

#include <string>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/paths/sysctl_paths.hpp"

namespace tamrel::startup {

const std::string_view sysctlHardeningText =
    "# Managed by tamrel-agent (ensureSysctlHardening). Do not edit.\n"
    "# Kernel info-leak & attack-surface hardening\n"
    "# NOTE: user namespaces are intentionally left enabled (rootless containers / gVisor need "
    "them).\n"
    "kernel.kptr_restrict = 1\n"
    "kernel.dmesg_restrict = 1\n"
    "kernel.yama.ptrace_scope = 1\n"
    "kernel.unprivileged_bpf_disabled = 1\n"
    "net.core.bpf_jit_harden = 2\n"
    "kernel.perf_event_paranoid = 3\n";

void ensureSysctlHardening() {
    if (auto current = fs::readFile(sysctl::hardeningConf());
        current && *current == sysctlHardeningText) {
        return;
    }
    if (auto written = fs::writeFile(sysctl::hardeningConf(), sysctlHardeningText, {.mode = 0644});
        !written) {
        logWarn("hardening: write sysctl drop-in failed", {{"error", written.error()}});
        return;
    }
    if (exec::CheckedRun applied = exec::runChecked({"sysctl", "--system"}); !applied.ok()) {
        logWarn("hardening: sysctl --system failed", {{"error", applied.error()}});
        return;
    }
    logInfo("hardening: applied kernel sysctl hardening", {{"path", sysctl::hardeningConf()}});
}

}  // namespace tamrel::startup
