/*
 * Queries and changes fail2ban through its command-line client. fail2banStatus asks for the jail
 * list and then for each jail in turn, while unbanAddress releases one address; their runs share
 * fail2banClient, which sets the deadline and the stop token. unbanAddress checks neither
 * argument, so callers pass them through unbanTarget first.
 */
#include "hostadmin/fail2ban/fail2ban_status.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/ascii.hpp"
#include "firewall/fail2ban/fail2ban_client.hpp"

namespace tamrel::hostadmin {

namespace {

using namespace std::chrono_literals;

// fail2ban-client waits for its server; one that hangs must not hold the request.
constexpr auto fail2banTimeout = 30s;

exec::CheckedRun fail2banClient(std::vector<std::string> args, exec::Capture capture,
                                std::stop_token stop) {
    args.insert(args.begin(), "fail2ban-client");
    // The deadline is counted per run, not per request: a status over 3 jails makes 4 runs and may
    // take about 4 × 30 = 120 seconds.
    return exec::runChecked(std::move(args),
                            {.capture = capture,
                             .deadline = std::chrono::steady_clock::now() + fail2banTimeout,
                             .stop = stop});
}

// What went wrong, in fail2ban-client's own words when it said any.
std::string failureText(const exec::CheckedRun& run) {
    // Dereferences run.failure when the client said nothing, so callers test ok() first.
    return run.said().empty() ? run.failure->text() : std::string(run.said());
}

bool jailCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool addressCharacter(char c) {
    return text::hexDigitValue(c) >= 0 || c == '.' || c == ':';
}

}  // namespace

Result<std::vector<Fail2banStatus>> fail2banStatus(std::stop_token stop) {
    // Output is captured separately because result.out is parsed below, where error text would not
    // belong.
    exec::CheckedRun status = fail2banClient({"status"}, exec::Capture::separate, stop);
    if (!status.ok()) {
        std::string why = status.failure->text();
        if (!status.said().empty()) why += fmt::format(": {}", status.said());
        return std::unexpected(
            Error::wrapping(fmt::format("fail2ban-client status: {}", why), *status.failure));
    }
    std::vector<Fail2banStatus> jails;
    for (const std::string& jail : firewall::parseJailList(status.result.out)) {
        exec::CheckedRun one = fail2banClient({"status", jail}, exec::Capture::separate, stop);
        if (!one.ok()) continue;
        firewall::JailBans bans = firewall::readJailBans(one.result.out);
        jails.push_back({.Jail = jail, .TotalBanned = bans.total});
        if (bans.addresses) jails.back().CurrentIPs = *bans.addresses;
    }
    return jails;
}

std::optional<std::string> unbanTarget(std::string_view jail, std::string_view ip) {
    if (jail.empty() || jail.size() > 64 || !std::ranges::all_of(jail, jailCharacter)) return {};
    if (ip.size() < 7 || ip.size() > 45 || !std::ranges::all_of(ip, addressCharacter)) return {};
    // fail2ban gets the address as the agent reads it, never the text as it came.
    return net::canonicalIPOrCIDR(ip);
}

Result<void> unbanAddress(const std::string& jail, const std::string& address,
                          std::stop_token stop) {
    exec::CheckedRun unban =
        fail2banClient({"set", jail, "unbanip", address}, exec::Capture::combined, stop);
    if (!unban.ok()) return failf("fail2ban-client error: {}", failureText(unban));
    return {};
}

}  // namespace tamrel::hostadmin
