/*
 * Runs Apache's own configuration test, with output and errors captured together.
 */
#include "core/apache/apache_test_run.hpp"

namespace tamrel::configtest {

exec::CheckedRun apache() {
    return exec::runChecked({"apachectl", "configtest"}, {.capture = exec::Capture::combined});
}

}  // namespace tamrel::configtest
