/*
 * Passes the command and its capture mode to exec::runChecked in one call.
 */
#include "core/dovecot/dovecot_test_run.hpp"

namespace tamrel::configtest {

exec::CheckedRun dovecot() {
    return exec::runChecked({"doveconf", "-n"}, {.capture = exec::Capture::stderrOnly});
}

}  // namespace tamrel::configtest
