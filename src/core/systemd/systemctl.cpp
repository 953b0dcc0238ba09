/*
 * Builds systemctl command lines, runs them through exec::runChecked and reads the answers. The
 * verbs that act on a unit, and the yes-or-no queries on its state, share the local systemctl()
 * helper, which captures both streams together. Calls whose output is parsed keep the streams
 * apart, so that a warning is not taken for a unit or a property. Nothing is cached: each call
 * asks systemd anew. A caller gets either the judged run itself or a value drawn from its output
 * or exit status.
 */
#include "core/systemd/systemctl.hpp"

#include <sys/stat.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text/trim_space.hpp"

namespace tamrel::systemd {

namespace {

using namespace std::chrono_literals;

// A systemd that does not answer must not hold a query up.
constexpr auto queryTimeout = 15s;
constexpr auto listingTimeout = 30s;

// Default `limits` carry neither a deadline nor a usable stop token, so the wrappers that pass
// none wait until systemctl returns. The arguments are copied into `argv` as separate strings; no
// shell splits or expands a unit name.
exec::CheckedRun systemctl(std::initializer_list<std::string_view> args,
                           const CallLimits& limits = {}) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return exec::runChecked(
        std::move(argv),
        {.capture = exec::Capture::combined, .deadline = limits.deadline, .stop = limits.stop});
}

// Each first column of the lines of a listing.
std::vector<std::string> firstColumn(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        // The extraction skips leading blanks and fails on an empty line, which therefore adds no
        // name.
        if (std::string name; fields >> name) names.push_back(std::move(name));
    }
    return names;
}

exec::RunOptions boundedQuery(std::stop_token stop) {
    // The deadline is a point in time counted from this call, so the options must be built anew
    // for each query; kept ones would run out after 15 seconds.
    return {.deadline = std::chrono::steady_clock::now() + queryTimeout, .stop = std::move(stop)};
}

}  // namespace

exec::CheckedRun start(std::string_view unit, const CallLimits& limits) {
    return systemctl({"start", unit}, limits);
}

exec::CheckedRun stop(std::string_view unit, const CallLimits& limits) {
    return systemctl({"stop", unit}, limits);
}

exec::CheckedRun restart(std::string_view unit, const CallLimits& limits) {
    return systemctl({"restart", unit}, limits);
}

exec::CheckedRun reload(std::string_view unit, const CallLimits& limits) {
    return systemctl({"reload", unit}, limits);
}

exec::CheckedRun reloadOrRestart(std::string_view unit) {
    return systemctl({"reload-or-restart", unit});
}

exec::CheckedRun enable(std::string_view unit) {
    return systemctl({"enable", unit});
}

exec::CheckedRun disable(std::string_view unit) {
    return systemctl({"disable", unit});
}

exec::CheckedRun enableNow(std::string_view unit) {
    return systemctl({"enable", "--now", unit});
}

exec::CheckedRun disableNow(std::string_view unit) {
    return systemctl({"disable", "--now", unit});
}

exec::CheckedRun resetFailed(std::string_view unit) {
    return systemctl({"reset-failed", unit});
}

exec::CheckedRun mask(std::string_view unit) {
    return systemctl({"mask", unit});
}

exec::CheckedRun killAll(std::string_view unit) {
    return systemctl({"kill", "--signal=SIGKILL", unit});
}

exec::CheckedRun daemonReload() {
    return systemctl({"daemon-reload"});
}

bool isActive(std::string_view unit, const CallLimits& limits) {
    exec::CheckedRun run = systemctl({"is-active", unit}, limits);
    // The exit status is 0 for a reloading unit as well, so the printed word has to decide.
    return run.ok() && run.output() == "active";
}

bool isActiveOrReloading(std::string_view unit) {
    return systemctl({"is-active", "--quiet", unit}).ok();
}

bool isEnabled(std::string_view unit) {
    // The word is compared because systemctl also exits 0 for states such as "static".
    return systemctl({"is-enabled", unit}).output() == "enabled";
}

bool isFailed(std::string_view unit) {
    return systemctl({"is-failed", unit}).output() == "failed";
}

std::string unitFileState(std::string_view unit, std::stop_token stop) {
    // Its exit status says nothing more than its output.
    exec::CheckedRun run =
        exec::runChecked({"systemctl", "is-enabled", std::string(unit)}, boundedQuery(stop));
    return std::string(text::trimSpace(run.result.out));
}

exec::CheckedRun show(std::string_view unit, std::initializer_list<std::string_view> properties,
                      std::stop_token stop) {
    // The names are joined into one option: "ActiveState" and "SubState" become
    // "--property=ActiveState,SubState".
    return exec::runChecked(
        {"systemctl", "show", "--no-pager",
         fmt::format("--property={}", fmt::join(properties, ",")), std::string(unit)},
        boundedQuery(stop));
}

UnitProperties properties(std::string_view showOutput) {
    UnitProperties props;
    while (!showOutput.empty()) {
        size_t end = showOutput.find('\n');
        // Without a further line break `end` is npos and substr takes the whole rest, so a last
        // line that ends without a break is read too.
        std::string_view line = text::trimSpace(showOutput.substr(0, end));
        showOutput =
            end == std::string_view::npos ? std::string_view{} : showOutput.substr(end + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first "=" separates: "Environment=A=1" gives the key "Environment" and the
        // value "A=1".
        props.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return props;
}

bool hasUnitFile(std::string_view unit) {
    // Only the exit status counts, so the text of the unit file is not captured.
    return exec::runChecked({"systemctl", "cat", std::string(unit)},
                            {.capture = exec::Capture::none})
        .ok();
}

Result<std::vector<std::string>> unitFiles(std::initializer_list<std::string_view> filters,
                                           std::stop_token stop) {
    std::vector<std::string> argv{"systemctl", "list-unit-files"};
    argv.insert(argv.end(), filters.begin(), filters.end());
    argv.insert(argv.end(), {"--no-legend", "--no-pager"});
    exec::CheckedRun listed = exec::runChecked(
        std::move(argv),
        {.deadline = std::chrono::steady_clock::now() + listingTimeout, .stop = std::move(stop)});
    // A failed run gives an error, which keeps it distinct from a successful listing without
    // entries, an empty vector.
    if (!listed.ok()) return std::unexpected(listed.error());
    return firstColumn(listed.result.out);
}

Result<std::vector<std::string>> loadedUnits(std::initializer_list<std::string_view> filters,
                                             const CallLimits& limits) {
    std::vector<std::string> argv{"systemctl", "list-units"};
    argv.insert(argv.end(), filters.begin(), filters.end());
    // "--plain" leaves out the status bullet that systemctl otherwise puts before some units, such
    // as failed ones; firstColumn would take that bullet for the name.
    argv.insert(argv.end(), {"--no-legend", "--no-pager", "--plain"});
    exec::CheckedRun listed =
        exec::runChecked(std::move(argv), {.deadline = limits.deadline, .stop = limits.stop});
    if (!listed.ok()) return std::unexpected(listed.error());
    return firstColumn(listed.result.out);
}

exec::CheckedRun scheduleReboot(const CallLimits& limits) {
    // Success means that the timer was set, not that the host has rebooted. AccuracySec is needed
    // because systemd may by default delay a timer by up to a minute to group wake-ups, which
    // would make the three seconds meaningless.
    return exec::runChecked(
        {"systemd-run", "--on-active=3s", "--timer-property=AccuracySec=1s", "systemctl", "reboot"},
        {.capture = exec::Capture::combined, .deadline = limits.deadline, .stop = limits.stop});
}

exec::CheckedRun listFailed(std::stop_token stop) {
    return exec::runChecked({"systemctl", "--failed", "--no-legend", "--no-pager", "--plain"},
                            boundedQuery(std::move(stop)));
}

bool systemdRunning() {
    // Only the existence of the directory matters; `st` is filled but not read.
    struct stat st {};
    return ::stat("/run/systemd/system", &st) == 0;
}

}  // namespace tamrel::systemd
