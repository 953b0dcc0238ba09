/*
 * Runs PHP-FPM's own configuration test for a branch's shared master or for one given master file,
 * capturing output and error together for the caller to judge.
 */
#include "core/php/php_fpm_test_run.hpp"

#include <fmt/format.h>

namespace tamrel::php {

exec::CheckedRun testFpmConfig(std::string_view version) {
    return exec::runChecked({fmt::format("php-fpm{}", version), "-t"},
                            {.capture = exec::Capture::combined});
}

exec::CheckedRun testFpmMasterConfig(std::string_view version, const std::string& masterConf) {
    // "-y" makes the test read this file instead of the branch's default php-fpm.conf.
    return exec::runChecked({fmt::format("/usr/sbin/php-fpm{}", version), "-t", "-y", masterConf},
                            {.capture = exec::Capture::combined});
}

}  // namespace tamrel::php
