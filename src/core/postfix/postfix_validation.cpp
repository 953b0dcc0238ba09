#include "core/postfix/postfix_validation.hpp"

#include <string>

#include "core/postfix/postfix_test_run.hpp"

namespace tamrel {

Result<void> validatePostfix() {
    exec::CheckedRun run = configtest::postfix();
    if (run.ok()) return {};
    return wrapf(*run.failure, "postfix check failed: {1}: {0}", std::string(run.said()));
}

}  // namespace tamrel
