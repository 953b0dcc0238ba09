#include "hostadmin/failover_ip/ip_takeover.hpp"

#include <chrono>
#include <vector>

#include "core/background/background_threads.hpp"
#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "hostadmin/failover_ip/reachability.hpp"

namespace tamrel::hostadmin {

namespace {

// ip answers at once; a hung netlink must not hold the request for ever.
constexpr auto ipCommandLimit = std::chrono::seconds(30);

// How long duplicate address detection may take before a tentative address counts as unusable:
// far beyond the kernel's default of two seconds at most.
constexpr auto dadBound = std::chrono::seconds(10);

exec::CheckedRun runIP(std::vector<std::string> args, std::stop_token stop,
                       exec::Capture capture = exec::Capture::combined) {
    args.insert(args.begin(), "ip");
    return exec::runChecked(std::move(args),
                            {.capture = capture,
                             .captureLimit = 1 << 20,
                             .deadline = std::chrono::steady_clock::now() + ipCommandLimit,
                             .stop = std::move(stop)});
}

std::string_view routeLookupTarget(bool ipv4) {
    return ipv4 ? "1.1.1.1" : "2606:4700:4700::1111";
}

exec::CheckedRun routeLookup(bool ipv4, std::stop_token stop) {
    return runIP({"-o", "route", "get", std::string(routeLookupTarget(ipv4))}, std::move(stop),
                 exec::Capture::separate);
}

exec::CheckedRun removeAddress(const FailoverAddress& address, const std::string& iface,
                               std::stop_token stop) {
    return runIP({"addr", "del", address.cidr(), "dev", iface}, std::move(stop));
}

// Whether the interface lists the address at all, whatever its flags.
bool listedOn(const std::string& iface, const FailoverAddress& address, std::stop_token stop) {
    exec::CheckedRun shown = runIP({"-o", "addr", "show", "dev", iface}, std::move(stop));
    return shown.ok() && addressStateIn(shown.result.out, address) != AddressState::notPresent;
}

}  // namespace

Result<std::string> primaryIface(bool ipv4, std::stop_token stop) {
    exec::CheckedRun looked = routeLookup(ipv4, std::move(stop));
    if (!looked.ok()) return std::unexpected(looked.error());
    auto dev = routeField(looked.result.out, "dev");
    if (!dev) return fail("could not determine primary interface");
    return *dev;
}

std::string primaryAddr(bool ipv4, std::stop_token stop) {
    exec::CheckedRun looked = routeLookup(ipv4, std::move(stop));
    if (!looked.ok()) return {};
    return routeField(looked.result.out, "src").value_or("");
}

int defaultRouteCount(bool ipv4, std::stop_token stop) {
    exec::CheckedRun listed = runIP({ipv4 ? "-4" : "-6", "route", "show", "default"},
                                    std::move(stop), exec::Capture::separate);
    return listed.ok() ? defaultRouteLines(listed.result.out) : 0;
}

std::string UsabilityCheck::stateText() const {
    if (!listingFailure.empty()) return "ip addr show failed: " + listingFailure;
    return std::string(hostadmin::stateText(state));
}

UsabilityCheck addrUsable(const std::string& iface, const FailoverAddress& address,
                          std::stop_token stop) {
    // The kernel starts duplicate address detection after a random delay of up to a second and
    // then waits a second for an answer, so an address can still be tentative after the first
    // wait without any conflict. It is looked at again until the detection has ended; only an
    // address still tentative at the bound counts as such.
    const auto bound = std::chrono::steady_clock::now() + dadBound;
    if (!address.ipv4) (void)background::pause(stop, std::chrono::milliseconds(1500));
    for (;;) {
        exec::CheckedRun shown = runIP({"-o", "addr", "show", "dev", iface}, stop);
        if (!shown.ok()) {
            std::string said(shown.said());
            return {.listingFailure = said.empty() ? shown.failure->text() : said};
        }
        AddressState state = addressStateIn(shown.result.out, address);
        if (state != AddressState::tentative || std::chrono::steady_clock::now() >= bound ||
            !background::pause(stop, std::chrono::milliseconds(100))) {
            return {.state = state};
        }
    }
}

Activation activateFailoverIP(const FailoverAddress& address, std::stop_token stop) {
    using Outcome = Activation::Outcome;
    if (addrReachable(address, stop)) return {Outcome::stillReachable};
    if (stop.stop_requested()) return {Outcome::cancelled};
    auto iface = primaryIface(address.ipv4, stop);
    if (!iface) return {Outcome::noInterface, "", iface.error().text()};

    const std::string cidr = address.cidr();
    const int before = defaultRouteCount(address.ipv4, stop);
    exec::CheckedRun added = runIP({"addr", "add", cidr, "dev", *iface}, stop);
    // Whether the address was there already is read from the interface, not from the wording
    // of ip's message, which differs between kernels.
    if (!added.ok() && !listedOn(*iface, address, stop)) {
        logError("ip addr add failed", {{"cidr", cidr},
                                        {"iface", *iface},
                                        {"error", *added.failure},
                                        {"output", added.said()}});
        return {Outcome::addFailed, *iface, std::string(added.said())};
    }

    // From here on the add is undone whatever the caller does: a caller gone away ends the
    // checks, never the removal, so the address is not left on the interface unchecked.
    const int after = defaultRouteCount(address.ipv4, stop);
    if (before != after) {
        (void)removeAddress(address, *iface, {});
        logError("ip takeover aborted: default-route count changed",
                 {{"before", before}, {"after", after}, {"cidr", cidr}});
        return {Outcome::gatewayChanged, *iface};
    }

    UsabilityCheck check = addrUsable(*iface, address, stop);
    if (!check.usable()) {
        (void)removeAddress(address, *iface, {});
        logError("ip takeover aborted: address not usable after add",
                 {{"cidr", cidr}, {"iface", *iface}, {"state", check.stateText()}});
        return {Outcome::notUsable, *iface, check.stateText()};
    }
    logInfo("ip takeover: address activated", {{"cidr", cidr}, {"iface", *iface}});
    return {Outcome::activated, *iface};
}

Deactivation deactivateFailoverIP(const FailoverAddress& address, std::stop_token stop) {
    using Outcome = Deactivation::Outcome;
    if (std::string primary = primaryAddr(address.ipv4, stop);
        !primary.empty() && sameAddress(primary, address)) {
        return {Outcome::isPrimary};
    }
    auto iface = primaryIface(address.ipv4, stop);
    if (!iface) return {Outcome::noInterface, "", iface.error().text()};
    exec::CheckedRun removed = removeAddress(address, *iface, stop);
    if (!removed.ok() && listedOn(*iface, address, stop)) {
        return {Outcome::removeFailed, *iface, std::string(removed.said())};
    }
    logInfo("ip takeover: address deactivated", {{"cidr", address.cidr()}, {"iface", *iface}});
    return {Outcome::deactivated, *iface};
}

}  // namespace tamrel::hostadmin
