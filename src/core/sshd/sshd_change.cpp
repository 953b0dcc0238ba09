#include "core/sshd/sshd_change.hpp"

#include "core/sshd/sshd_test_run.hpp"

namespace tamrel::sshd {

std::expected<ChangeMade, ServiceRefusal> applySSHDChange(const SSHDChange& spec,
                                                          const ServiceChangeStep& change) {
    ServiceSpec plan{
        .service = "sshd",
        .label = spec.label,
        .files = spec.files,
        .reloads = spec.reloads,
    };
    if (spec.tested) plan.checks.push_back([] { return judgedRun(testConfig()); });
    return applyServiceChange(plan, change);
}

}  // namespace tamrel::sshd
