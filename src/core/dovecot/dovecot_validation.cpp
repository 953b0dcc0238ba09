/*
 * Turns a doveconf run into a Result. Both entry points end in judged, so the returned error reads
 * the same whether or not it was logged.
 */
#include "core/dovecot/dovecot_validation.hpp"

#include "core/dovecot/dovecot_test_run.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

Result<void> judged(const exec::CheckedRun& run) {
    if (run.ok()) return {};
    return std::unexpected(run.errorAs("doveconf failed"));
}

}  // namespace

Result<void> validateDovecot() {
    return judged(configtest::dovecot());
}

Result<void> validateDovecotLogged(std::string_view refusalMessage) {
    // Held in a variable so the log entry and the returned error describe the same run.
    exec::CheckedRun run = configtest::dovecot();
    if (!run.ok()) {
        logError(refusalMessage, {{"error", run.failure->text()}, {"output", run.said()}});
    }
    return judged(run);
}

}  // namespace tamrel
