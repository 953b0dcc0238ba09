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
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::hostadmin {

namespace {

// A package step may have a lot to configure; a service start is quick or hung.
constexpr auto packageStepLimit = std::chrono::minutes(30);
constexpr auto serviceStepLimit = std::chrono::minutes(2);

exec::CheckedRun runRepairStep(std::vector<std::string> argv, std::chrono::minutes limit,
                               std::stop_token stop) {
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::combined,
                                              .captureLimit = std::size_t{1} << 20,
                                              .deadline = std::chrono::steady_clock::now() + limit,
                                              .stop = std::move(stop)});
}

void startRepairedUnit(const std::string& unit, std::vector<std::string>& repairs,
                       std::stop_token stop) {
    if (runRepairStep({"systemctl", "start", unit}, serviceStepLimit, std::move(stop)).ok()) {
        repairs.push_back("service: started " + unit);
    }
}

// The PHP-FPM units systemd knows that are not running, as "systemctl list-units" names them.
std::vector<std::string> inactivePHPFPMUnits(std::stop_token stop) {
    exec::CheckedRun listed =
        runRepairStep({"systemctl", "list-units", "--type=service", "--state=inactive",
                       "--no-legend", "--plain", "php*-fpm.service"},
                      serviceStepLimit, std::move(stop));
    std::vector<std::string> units;
    if (!listed.ok()) return units;
    for (std::string_view line : text::splitOn(listed.result.out, '\n')) {
        std::vector<std::string_view> fields = text::splitFields(line);
        if (!fields.empty()) units.emplace_back(fields[0]);
    }
    return units;
}

// Each managed customer's "tmp" goes to www-data, links below it left alone.
void giveTmpDirsToWebServer(const Config& cfg) {
    auto webUser = host::lookupUserAccount("www-data");
    if (!webUser) return;
    std::unique_ptr<DIR, decltype(&::closedir)> dir(::opendir(cfg.webRoot.c_str()), &::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string user = entry->d_name;
        if (user == "." || user == ".." || !customer::requireManagedCustomer(user, cfg.webRoot)) {
            continue;
        }
        std::string home = customer::managedCustomerHome(cfg.webRoot, user);
        (void)fs::chownTreeBeneath(home, home + "/tmp", {webUser->uid, webUser->gid});
    }
}

}  // namespace

std::vector<std::string> repairSystem(const Config& cfg, std::stop_token stop) {
    logInfo("starting system repair");
    std::vector<std::string> repairs;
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
        if (service == "php*-fpm") {
            for (const std::string& unit : inactivePHPFPMUnits(stop)) {
                startRepairedUnit(unit, repairs, stop);
            }
            continue;
        }
        exec::CheckedRun state =
            runRepairStep({"systemctl", "is-active", std::string(service)}, serviceStepLimit, stop);
        if (text::trimSpace(state.result.out) != "active") {
            startRepairedUnit(std::string(service), repairs, stop);
        }
    }
    giveTmpDirsToWebServer(cfg);
    logInfo("system repair completed", {{"repairs", repairs.size()}});
    return repairs;
}

}  // namespace tamrel::hostadmin
