#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::firewall {

// The body of the fail2ban routes' error answers.
struct Fail2banErrorBody {
    std::string error;
    std::string message;

    static constexpr auto fields() {
        return std::tuple{field("error", &Fail2banErrorBody::error),
                          field("message", &Fail2banErrorBody::message)};
    }
};

// The panel's fail2ban routes: the managed jails with their overrides and live ban counts, a
// jail's switch and limits, one address's ban, and the host-wide whitelist. Overrides go into the
// panel jail file and the whitelist file in fail2ban::jailDir() and take effect with
// "fail2ban-client reload", whose failure is only logged. Error answers carry only "error" and
// "message".
struct Fail2banHandler {
    // GET /api/v1/fail2ban/jails: the six managed jails in list order, each with the panel's
    // overrides or the defaults (off, 5 tries, 3600 s ban, 600 s window); a jail the server runs
    // shows as enabled with its number of banned addresses.
    void GetJails(http::Context& ctx) const;
    // PUT /api/v1/fail2ban/jails/:name (name in any case): checks every given field first
    // (maxretry 1 to 100, bantime and findtime at least 60), so a refused request writes nothing;
    // then stores the given fields in the jail's section of the panel jail file, rewriting the
    // file in its normal form under the file's lock, and reloads fail2ban.
    void UpdateJail(http::Context& ctx) const;
    // DELETE /api/v1/fail2ban/jails/:name/bans/:ip: lifts the ban of one address (no network) in
    // one managed jail (name exact) with "fail2ban-client set <jail> unbanip <ip>".
    void UnbanIP(http::Context& ctx) const;
    // POST /api/v1/fail2ban/whitelist: checks every entry first (a bad one writes nothing), then
    // rewrites the whitelist file, reloads fail2ban and lifts the bans of the whitelisted single
    // addresses in every jail. Without fail2ban's jail directory it answers that it skipped.
    void SetWhitelist(http::Context& ctx) const;
};

}  // namespace tamrel::firewall
