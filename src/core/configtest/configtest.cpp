/*
 * Runs each service's own checker through exec::runChecked and hands back the run as it came;
 * validatePostfix and validateDovecot turn such a run into a Result.
 */
#include "core/configtest/configtest.hpp"

#include <fmt/format.h>

namespace tamrel::configtest {

namespace {

exec::CheckedRun check(std::vector<std::string> argv) {
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::combined});
}

}  // namespace

exec::CheckedRun nginx() {
    return check({"nginx", "-t"});
}

exec::CheckedRun nginxWith(const std::string& mainConf) {
    return check({"nginx", "-t", "-c", mainConf});
}

exec::CheckedRun apache() {
    return check({"apachectl", "configtest"});
}

exec::CheckedRun phpFpm(std::string_view version) {
    // Version "8.2" gives the command "php-fpm8.2".
    return check({fmt::format("php-fpm{}", version), "-t"});
}

exec::CheckedRun phpFpmMaster(std::string_view version, const std::string& masterConf) {
    return check({fmt::format("/usr/sbin/php-fpm{}", version), "-t", "-y", masterConf});
}

exec::CheckedRun postfix() {
    return check({"postfix", "check"});
}

exec::CheckedRun dovecot() {
    // `doveconf -n` prints the configuration on stdout, so only stderr is kept and a failure text
    // holds just the messages.
    return exec::runChecked({"doveconf", "-n"}, {.capture = exec::Capture::stderrOnly});
}

exec::CheckedRun proftpd() {
    return check({"proftpd", "-t"});
}

}  // namespace tamrel::configtest
