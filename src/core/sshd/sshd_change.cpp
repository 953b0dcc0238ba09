/*
 * Translates an SSHDChange into the ServiceRules that applyServiceChange works through with the
 * caller's step.
 */
#include "core/sshd/sshd_change.hpp"

#include "core/sshd/sshd_test_run.hpp"

namespace tamrel::sshd {

std::expected<ChangeMade, ServiceRefusal> applySSHDChange(const SSHDChange& sshdChange,
                                                          const ServiceChangeStep& change) {
    ServiceRules plan{
        .service = "sshd",
        .label = sshdChange.label,
        .files = sshdChange.files,
        .reloads = sshdChange.reloads,
    };
    // A lambda, so that "sshd -t" runs when the check is called, not here, before `change` has
    // written.
    if (sshdChange.tested) plan.checks.push_back([] { return judgedRun(testConfig()); });
    return applyServiceChange(plan, change);
}

}  // namespace tamrel::sshd
