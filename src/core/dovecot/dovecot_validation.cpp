#include "core/dovecot/dovecot_validation.hpp"

#include <string>

#include "core/dovecot/dovecot_test_run.hpp"

namespace tamrel {

Result<void> validateDovecot() {
    exec::CheckedRun run = configtest::dovecot();
    if (run.ok()) return {};
    return wrapf(*run.failure, "doveconf failed: {1}: {0}", std::string(run.said()));
}

}  // namespace tamrel
