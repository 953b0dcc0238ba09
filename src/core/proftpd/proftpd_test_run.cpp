/*
 * Runs ProFTPD's configuration test, capturing its output streams together as one text.
 */
#include "core/proftpd/proftpd_test_run.hpp"

namespace tamrel::configtest {

exec::CheckedRun proftpd() {
    return exec::runChecked({"proftpd", "-t"}, {.capture = exec::Capture::combined});
}

}  // namespace tamrel::configtest
