#include "security/audit/audit_probes.hpp"

#include "core/exec/run.hpp"
#include "security/config/probe_output.hpp"
#include "security/config/ssh_directives.hpp"

namespace tamrel::security {

std::string AuditProbes::output(std::vector<std::string> argv) const {
    return probeOutput(std::move(argv), stop_);
}

bool AuditProbes::onPath(const std::string& program) {
    return exec::lookPath(program).has_value();
}

const std::string& AuditProbes::sshdDump() {
    if (!sshdDump_) sshdDump_ = security::sshdDump(stop_);
    return *sshdDump_;
}

const std::string& AuditProbes::nginxDump() {
    if (!nginxDump_) nginxDump_ = output({"nginx", "-T"});
    return *nginxDump_;
}

}  // namespace tamrel::security
