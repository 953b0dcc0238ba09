/*
 * Serves the preflight, activation and deactivation of a failover address and turns their outcomes
 * into HTTP answers. Each handler first gets a checked address from parseIPReq, then hands it with
 * the request's stop token to the probing or takeover code, which runs the commands and undoes a
 * failed add. The outcome picks the status: 409 where the state of the address forbids the step,
 * 500 for a failed command or lookup or a changed route count, 503 for a cancelled activation.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "hostadmin/failover_ip/failover_address.hpp"
#include "hostadmin/failover_ip/failover_answers.hpp"
#include "hostadmin/failover_ip/ip_takeover.hpp"
#include "hostadmin/failover_ip/reachability.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct ipRequest {
    std::string Address;
    std::int64_t Prefix = 0;  // accepted, never used: the address is always a single host
    static constexpr auto fields() {
        return std::tuple{requiredField("address", &ipRequest::Address).nulCheckedByRoute(),
                          field("prefix", &ipRequest::Prefix)};
    }
};

// The checked address of the body, or nullopt once the error answer is written.
std::optional<FailoverAddress> parseIPReq(http::Context& ctx) {
    auto req = ctx.bindJsonOr400<ipRequest>("");
    if (!req) return std::nullopt;
    auto address = parseFailoverAddress(req->Address);
    if (!address) ctx.envelope(400, nullptr, "invalid IP address", "Ungültige IP-Adresse");
    return address;
}

// Shared by activation and deactivation, which both need the interface from the same route lookup.
void answerNoInterface(http::Context& ctx, const std::string& error) {
    ctx.envelope(500, nullptr, error, "Netzwerk-Interface nicht ermittelbar");
}

}  // namespace

void SystemHandler::IPPreflight(http::Context& ctx) const {
    auto address = parseIPReq(ctx);
    if (!address) return;
    // This only looks: activateFailoverIP probes again itself, so an activation does not depend on
    // an earlier preflight.
    bool reachable = addrReachable(*address, ctx.stopToken());
    ctx.envelope(200, toJson(FailoverPreflight{.reachable = reachable}), nullptr, "OK");
}

void SystemHandler::IPActivate(http::Context& ctx) const {
    auto address = parseIPReq(ctx);
    if (!address) return;
    Activation done = activateFailoverIP(*address, ctx.stopToken());
    using Outcome = Activation::Outcome;
    // There is no default case: an outcome without a case of its own would leave the switch with
    // no answer written.
    switch (done.outcome) {
        case Outcome::activated:
            return ctx.envelope(200, toJson(failoverActivated(*address, done.iface)), nullptr,
                                "IP aktiviert");
        case Outcome::stillReachable:
            return ctx.envelope(
                409, Json{{"reachable", true}}, "address_still_reachable",
                "Die IP antwortet noch im Netz — der alte Host scheint nicht heruntergefahren. "
                "Aktivierung abgebrochen, um einen IP-Konflikt zu vermeiden.");
        case Outcome::noInterface:
            return answerNoInterface(ctx, done.detail);
        case Outcome::addFailed:
            return ctx.envelope(500, nullptr, done.detail,
                                "IP konnte nicht aufs Interface gelegt werden");
        // The default routes are counted before and after the add, say 1 and then 2. The takeover
        // issues the removal itself before it returns this outcome, so nothing is left to undo
        // here.
        case Outcome::gatewayChanged:
            return ctx.envelope(500, nullptr, "gateway_changed",
                                "Aktivierung abgebrochen — die Anzahl der Default-Routen hätte "
                                "sich geändert (nur ein Gateway erlaubt). Änderung zurückgerollt.");
        case Outcome::notUsable: {
            // Both named states come from duplicate address detection and share one text. Other
            // details, such as "address_not_present" or a failed listing, are put into the second
            // text; the concatenation belongs to that branch alone.
            std::string message =
                done.detail == "dadfailed" || done.detail == "tentative"
                    ? "Aktivierung abgebrochen — Duplicate Address Detection ist fehlgeschlagen "
                      "(die IP ist vermutlich noch im Netz aktiv). Änderung zurückgerollt."
                    : "Aktivierung abgebrochen — die IP wurde hinzugefügt, ist aber nicht nutzbar "
                      "(Zustand: " +
                          done.detail + "). Änderung zurückgerollt.";
            return ctx.envelope(409, Json{{"state", done.detail}}, "address_not_usable", message);
        }
        // Returned only between the probe and the interface lookup, so no address has been added
        // yet.
        case Outcome::cancelled:
            return ctx.envelope(503, nullptr, "cancelled", "Aktivierung abgebrochen");
    }
}

void SystemHandler::IPDeactivate(http::Context& ctx) const {
    auto address = parseIPReq(ctx);
    if (!address) return;
    // A failed delete still counts as deactivated when the interface does not list the address, so
    // removing an absent address can also answer 200.
    Deactivation done = deactivateFailoverIP(*address, ctx.stopToken());
    using Outcome = Deactivation::Outcome;
    switch (done.outcome) {
        case Outcome::deactivated:
            return ctx.envelope(200, Json{{"address", address->requested}}, nullptr,
                                "IP deaktiviert");
        // Decided by the source address of the route lookup, before any delete is tried.
        case Outcome::isPrimary:
            return ctx.envelope(
                409, nullptr, "is_primary_ip",
                "Diese IP ist die primäre Server-IP und kann nicht entfernt werden.");
        case Outcome::noInterface:
            return answerNoInterface(ctx, done.detail);
        case Outcome::removeFailed:
            return ctx.envelope(500, nullptr, done.detail, "IP konnte nicht entfernt werden");
    }
}

}  // namespace tamrel::hostadmin
