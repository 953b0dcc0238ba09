#include "runtimes/phpconfig/opcache_handler.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/phpconfig/opcache_status.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

namespace {

// The version path parameter after its pattern check; answers 400 and gives nullopt otherwise.
std::optional<std::string> checkedVersion(http::Context& ctx) {
    std::string version(ctx.param("version"));
    if (patterns::matches(patterns::phpVersionPattern(), version)) return version;
    ctx.envelope(400, nullptr, "invalid_version",
                 "PHP-Version muss dem Muster X.Y entsprechen (z.B. 8.3)");
    return std::nullopt;
}

}  // namespace

void OPcacheHandler::Status(http::Context& ctx) const {
    auto version = checkedVersion(ctx);
    if (!version) return;
    auto fpm = queryFPMOpcache(*version);
    if (fpm) return ctx.envelope(200, toJson(*fpm), nullptr, "OK");
    logDebug("opcache FPM query failed, falling back to CLI",
             {{"php_version", *version}, {"error", fpm.error()}});

    exec::CheckedRun run =
        exec::runChecked({fmt::format("php{}", *version), "-d", "opcache.enable_cli=1", "-r",
                          std::string(opcacheStatusScriptCLI())});
    if (!run.ok()) {
        logError("opcache status PHP CLI failed",
                 {{"php_version", *version}, {"error", *run.failure}, {"stderr", run.said()}});
        return ctx.envelope(
            500, nullptr, run.failure->text(),
            fmt::format("PHP {} CLI nicht verfügbar oder fehlgeschlagen", *version));
    }
    auto cli = decodeOpcacheStatus(run.result.out);
    if (!cli) {
        logError("opcache status JSON parse failed",
                 {{"php_version", *version}, {"output", run.result.out}});
        return ctx.envelope(500, nullptr, "parse_error",
                            "OPcache-Status konnte nicht geparst werden");
    }
    cli->source = "cli";
    ctx.envelope(200, toJson(*cli), nullptr, "OK");
}

void OPcacheHandler::Reset(http::Context& ctx) const {
    auto version = checkedVersion(ctx);
    if (!version) return;
    // A master that was not reloaded still holds its old cache: that is a failed reset.
    if (auto reloaded = ReloadAllCustomerFPMForVersion(*version); !reloaded) {
        logError("OPcache reset failed", {{"php_version", *version}, {"error", reloaded.error()}});
        return ctx.envelope(
            500, nullptr, reloaded.error().text(),
            "OPcache-Reset fehlgeschlagen: PHP-FPM konnte nicht neu geladen werden");
    }
    logInfo("OPcache reset via PHP-FPM reload", {{"php_version", *version}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::runtimes
