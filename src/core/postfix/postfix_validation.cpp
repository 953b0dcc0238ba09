/*
 * Turns the result of configtest::postfix into a plain Result whose error carries the checker's
 * messages.
 */
#include "core/postfix/postfix_validation.hpp"

#include <string>

#include "core/postfix/postfix_test_run.hpp"

namespace tamrel {

Result<void> validatePostfix() {
    exec::CheckedRun run = configtest::postfix();
    if (run.ok()) return {};
    return std::unexpected(run.errorAs("postfix check failed"));
}

}  // namespace tamrel
