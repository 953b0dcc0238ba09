#include "sitetools/reports/site_diagnostics_handler.hpp"

#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/host/tail_descriptor.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "sitetools/reports/customer_logs.hpp"
#include "sitetools/reports/site_diagnostics.hpp"

namespace tamrel::sitetools {

namespace {

struct SiteDiagnosticsRequest {
    std::string username;
    std::string domain;

    static constexpr auto fields() {
        using R = SiteDiagnosticsRequest;
        return std::tuple{field("username", &R::username), field("domain", &R::domain)};
    }
};

// The last `count` lines of the customer's log `name`; none when it cannot be opened or read
// (a line over 256 KiB included).
std::vector<std::string> tailCustomerLog(std::string_view user, std::string_view name, int count) {
    auto fd = openCustomerLog(user, name);
    if (!fd) return {};
    auto lines = host::tailDescriptor(fd->get(), customerLogPath(user, name), count);
    return lines ? std::move(*lines) : std::vector<std::string>{};
}

void readFPMState(std::string_view user, SiteDiagnosticsResult& result) {
    if (!fs::fileExists(runtimes::customerFPMPoolPath(user))) return;
    result.fpmUnitExists = true;
    result.fpmActive = systemd::isActive(runtimes::customerFPMUnit(user));
}

void readRepquota(std::string_view user, SiteDiagnosticsResult& result) {
    exec::CheckedRun run = exec::runChecked({"repquota", "-u", "/"});
    if (!run.ok()) return;
    applyRepquotaReport(run.result.out, user, result);
}

void refuse(http::Context& ctx, std::string_view error, std::string_view message) {
    ctx.envelope(400, nullptr, error, message);
}

}  // namespace

void SiteDiagnosticsHandler::Diagnose(http::Context& ctx) const {
    auto req = ctx.bindJson<SiteDiagnosticsRequest>();
    if (!req) return refuse(ctx, "invalid_body", "Ungültige Anfrage");
    if (!patterns::matches(patterns::customerUsernamePattern(), req->username)) {
        return refuse(ctx, "invalid_username", "Ungültiger Benutzername");
    }
    if (!patterns::matches(patterns::domainNamePattern(), req->domain)) {
        return refuse(ctx, "invalid_domain", "Ungültige Domain");
    }
    const std::string& user = req->username;

    SiteDiagnosticsResult result;
    readFPMState(user, result);
    countPHPFatals(tailCustomerLog(user, sitelogs::phpErrorLogName, 500), result);
    count5xxAnswers(tailCustomerLog(user, fmt::format("{}.access.log", req->domain), 500), result);
    countSlowScripts(tailCustomerLog(user, sitelogs::phpSlowLogName, 400), result);
    readRepquota(user, result);
    ctx.envelope(200, diagnosticsJson(result), nullptr, "OK");
}

}  // namespace tamrel::sitetools
