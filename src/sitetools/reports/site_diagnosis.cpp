/*
 * Gathers a site's health report by letting each step fill its own fields of one shared result:
 * the FPM state, three log tails passed to the counting functions, and the quota figures. A step
 * that fails returns early or passes on no lines, so its fields keep their defaults and the other
 * steps still run.
 */
#include "sitetools/reports/site_diagnosis.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/host/tail_descriptor.hpp"
#include "core/sitelogs/customer_logs.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::sitetools {

namespace {

// The last `count` lines of the customer's log `name`; none when it cannot be opened or read
// (a line over 256 KiB included).
std::vector<std::string> tailCustomerLog(std::string_view logsRoot, std::string_view user,
                                         std::string_view name, int count) {
    auto fd = sitelogs::openCustomerLog(user, name, logsRoot);
    if (!fd) return {};
    auto lines = host::tailDescriptor(fd->get(), sitelogs::customerLogPath(user, name), count);
    return lines ? std::move(*lines) : std::vector<std::string>{};
}

void readFPMState(std::string_view user, const std::string& pool, SiteDiagnosticsResult& result) {
    // Without the pool file systemd is not asked, so fpmActive can be true only together with
    // fpmUnitExists.
    if (!fs::fileExists(pool)) return;
    result.fpmUnitExists = true;
    result.fpmActive = systemd::isActive(runtimes::customerFPMUnit(user));
}

void readRepquota(std::string_view user, SiteDiagnosticsResult& result) {
    exec::CheckedRun run = exec::runChecked({"repquota", "-u", "/"});
    // A failed run leaves diskQuotaActive false, which looks the same as a user without quota
    // figures.
    if (!run.ok()) return;
    applyRepquotaReport(run.result.out, user, result);
}

}  // namespace

SiteDiagnosticsResult diagnoseSite(const std::string& user, const std::string& domain,
                                   std::string_view logsRoot, std::optional<std::string> fpmPool) {
    SiteDiagnosticsResult result;
    readFPMState(user, fpmPool.value_or(runtimes::customerFPMPoolPath(user)), result);
    // The counts cover only the tail of each log, so phpFatalCount cannot exceed 500 here.
    countPHPFatals(tailCustomerLog(logsRoot, user, sitelogs::phpErrorLogName, 500), result);
    count5xxAnswers(tailCustomerLog(logsRoot, user, fmt::format("{}.access.log", domain), 500),
                    result);
    // A slow-log entry spans several lines, so 400 lines hold far fewer than 400 scripts.
    countSlowScripts(tailCustomerLog(logsRoot, user, sitelogs::phpSlowLogName, 400), result);
    readRepquota(user, result);
    return result;
}

}  // namespace tamrel::sitetools
