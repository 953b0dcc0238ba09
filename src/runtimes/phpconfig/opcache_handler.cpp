#include "runtimes/phpconfig/opcache_handler.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/phpconfig/opcache_reading.hpp"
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
    auto status = readOpcacheStatus(*version);
    if (!status) return answerRefusal(ctx, status.error());
    ctx.envelope(200, toJson(*status), nullptr, "OK");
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
