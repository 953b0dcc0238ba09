#include "core/configtest/service_validation.hpp"

#include <string>

#include "core/configtest/configtest.hpp"

namespace tamrel {

namespace {

// A failure reads "<context>: <run error>: <what the checker said>" and keeps the run error as
// its cause.
Result<void> judged(const exec::CheckedRun& run, std::string_view context) {
    if (run.ok()) return {};
    return wrapf(*run.failure, "{0}: {2}: {1}", context, std::string(run.said()));
}

}  // namespace

Result<void> validatePostfix() {
    return judged(configtest::postfix(), "postfix check failed");
}

Result<void> validateDovecot() {
    return judged(configtest::dovecot(), "doveconf failed");
}

}  // namespace tamrel
