/*
 * Runs sshd's own configuration check, both output streams captured as one.
 */
#include "core/sshd/sshd_test_run.hpp"

namespace tamrel::sshd {

exec::CheckedRun testConfig() {
    return exec::runChecked({"sshd", "-t"}, {.capture = exec::Capture::combined});
}

}  // namespace tamrel::sshd
