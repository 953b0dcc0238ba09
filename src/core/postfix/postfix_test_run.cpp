/*
 * Runs "postfix check" with output and error combined, leaving the verdict to the caller.
 */
#include "core/postfix/postfix_test_run.hpp"

namespace tamrel::configtest {

exec::CheckedRun postfix() {
    return exec::runChecked({"postfix", "check"}, {.capture = exec::Capture::combined});
}

}  // namespace tamrel::configtest
