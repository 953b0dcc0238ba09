/*
 * Brings a host back to a working state in a fixed order: packages first, then services, then
 * ownership of the customers' tmp directories. Each step reports through its own result and none
 * ends the sequence, so a later step runs even after an earlier one failed. Successful package
 * steps and service starts collect in one list of texts, which the caller receives.
 */
#include "hostadmin/maintenance/system_repair.hpp"

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "core/customer/managed_customer.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::hostadmin {

namespace {

// A package step may have a lot to configure; a service start is quick or hung.
constexpr auto packageStepLimit = std::chrono::minutes(30);
constexpr auto serviceStepLimit = std::chrono::minutes(2);

// Output and errors are captured as one stream, so the warning logged for a failed step shows both
// in order.
exec::CheckedRun runRepairStep(std::vector<std::string> argv, std::chrono::minutes limit,
                               std::stop_token stop) {
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::combined,
                                              .captureLimit = std::size_t{1} << 20,
                                              .deadline = std::chrono::steady_clock::now() + limit,
                                              .stop = std::move(stop)});
}

// Each call sets a new deadline, so every systemctl call gets its own two minutes and one slow
// unit does not use up the time of the next.
systemd::CallLimits serviceStepLimits(std::stop_token stop) {
    return {.stop = std::move(stop),
            .deadline = std::chrono::steady_clock::now() + serviceStepLimit};
}

void startRepairedUnit(const std::string& unit, std::vector<std::string>& repairs,
                       std::stop_token stop) {
    // The entry is added only after a successful start, so the list never names a unit whose start
    // failed.
    if (systemd::start(unit, serviceStepLimits(std::move(stop))).ok()) {
        repairs.push_back("service: started " + unit);
    }
}

// The PHP-FPM units systemd knows that are not running.
std::vector<std::string> inactivePHPFPMUnits(std::stop_token stop) {
    // A failed query counts as no units, and the repair moves on to the next service.
    return systemd::loadedUnits({"--type=service", "--state=inactive", "php*-fpm.service"},
                                serviceStepLimits(std::move(stop)))
        .value_or(std::vector<std::string>{});
}

// Each managed customer's "tmp" goes to www-data, links below it left alone.
void giveTmpDirsToWebServer(const Config& cfg) {
    auto webUser = host::lookupUserAccount("www-data");
    if (!webUser) return;
    std::unique_ptr<DIR, decltype(&::closedir)> dir(::opendir(cfg.webRoot.c_str()), &::closedir);
    if (!dir) return;
    // Entry names under webRoot serve as candidate user names; whatever is not a managed customer
    // is skipped.
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string user = entry->d_name;
        if (user == "." || user == ".." || !customer::requireManagedCustomer(user, cfg.webRoot)) {
            continue;
        }
        // The result of the change below is dropped on purpose: a customer whose tmp cannot be
        // changed must not keep the rest from their turn.
        std::string home = customer::managedCustomerHome(cfg.webRoot, user);
        (void)fs::chownTreeBeneath(home, home + "/tmp", {webUser->uid, webUser->gid});
    }
}

}  // namespace

std::vector<std::string> repairSystem(const Config& cfg, std::stop_token stop) {
    logInfo("starting system repair");
    std::vector<std::string> repairs;
    // Runs before apt-get, which refuses to install while dpkg is in an interrupted state.
    if (exec::CheckedRun dpkg =
            runRepairStep({"dpkg", "--configure", "-a"}, packageStepLimit, stop);
        dpkg.ok()) {
        repairs.emplace_back("dpkg: state repaired");
    } else {
        logWarn("dpkg --configure -a had issues", {{"output", dpkg.said()}});
    }
    if (exec::CheckedRun apt =
            runRepairStep({"apt-get", "install", "-f", "-y", "-qq"}, packageStepLimit, stop);
        apt.ok()) {
        repairs.emplace_back("apt: broken packages fixed");
    } else {
        logWarn("apt-get install -f had issues", {{"output", apt.said()}});
    }
    for (std::string_view service : repairedServices) {
        // This entry is a pattern and not a unit name, so it is expanded to the matching inactive
        // units, which need no isActive check.
        if (service == "php*-fpm") {
            for (const std::string& unit : inactivePHPFPMUnits(stop)) {
                startRepairedUnit(unit, repairs, stop);
            }
            continue;
        }
        if (!systemd::isActive(service, serviceStepLimits(stop))) {
            startRepairedUnit(std::string(service), repairs, stop);
        }
    }
    giveTmpDirsToWebServer(cfg);
    logInfo("system repair completed", {{"repairs", repairs.size()}});
    return repairs;
}

}  // namespace tamrel::hostadmin
