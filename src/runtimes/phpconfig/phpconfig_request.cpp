/*
 * Checks a bound PHP settings request and turns an accepted one into the pool record. The two
 * halves treat a bad number differently: validation stops at the first failing check and answers
 * with a code and a message, while the conversion turns out-of-range opcache and ini limits into
 * 0, which counts as not asked for. The conversion does not repeat the checks, so
 * validatePHPConfigRequest has to run before poolDataFromRequest.
 */
#include "runtimes/phpconfig/phpconfig_request.hpp"

#include <fmt/format.h>

#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

// The refusal message below spells out 3600 as text, so the two change together.
constexpr std::int64_t maxTimeSeconds = 3600;

// The number when it lies within its bounds, else 0: not asked for.
std::int64_t within(std::int64_t value, std::int64_t low, std::int64_t high) {
    // Both bounds are inclusive: with 32 and 512, a value of 32 stays 32, while 16 and 513 become
    // 0.
    return value >= low && value <= high ? value : 0;
}

}  // namespace

std::optional<PHPConfigRefusal> validatePHPConfigRequest(const UpdatePHPConfigRequest& req) {
    using patterns::matches;
    if (!matches(patterns::phpVersionPattern(), req.phpVersion)) {
        return PHPConfigRefusal{"invalid_php_version", "Ungültige PHP-Version"};
    }
    // The three sizes share one code and message, so the answer does not tell which of them was
    // refused.
    for (const std::string* size : {&req.memoryLimit, &req.uploadMaxFilesize, &req.postMaxSize}) {
        if (!matches(patterns::phpSizePattern(), *size)) {
            return PHPConfigRefusal{"invalid_size", "Ungültiger Größenwert (z.B. 128M, 1G)"};
        }
    }
    using R = UpdatePHPConfigRequest;
    // Member pointers let one loop check four fields and name the failing one through its key. 0
    // and 3600 pass, -1 and 3601 are refused.
    for (auto member : {&R::requestTerminateTimeout, &R::requestSlowlogTimeout,
                        &R::maxExecutionTime, &R::maxInputTime}) {
        if (req.*member < 0 || req.*member > maxTimeSeconds) {
            const std::string key = fieldKey(member);
            return PHPConfigRefusal{fmt::format("invalid_{}", key),
                                    fmt::format("{} muss zwischen 0 und 3600 liegen", key)};
        }
    }
    // The patterns here and below see the text as sent; trimming happens only in
    // poolDataFromRequest.
    if (!matches(patterns::phpErrorReportingPattern(), req.ini.errorReporting)) {
        return PHPConfigRefusal{"invalid_error_reporting", "Ungültiger error_reporting-Wert"};
    }
    if (!matches(patterns::phpDisableFunctionsPattern(), req.ini.disableFunctionsExtra)) {
        return PHPConfigRefusal{
            "invalid_disable_functions",
            "disable_functions darf nur Funktionsnamen (durch Komma getrennt) enthalten"};
    }
    return std::nullopt;
}

PhpfpmPoolData poolDataFromRequest(const std::string& user, const UpdatePHPConfigRequest& req) {
    PoolSettings asked{
        .maxChildren = req.maxChildren,
        .memoryLimit = req.memoryLimit,
        .uploadMaxFilesize = req.uploadMaxFilesize,
        .postMaxSize = req.postMaxSize,
        .maxExecutionTime = req.maxExecutionTime,
        .maxInputTime = req.maxInputTime,
        .requestTerminateTimeout = req.requestTerminateTimeout,
        .slowlogEnabled = req.slowlogEnabled,
        .requestSlowlogTimeout = req.requestSlowlogTimeout,
        .opcacheEnabled = req.opcacheEnabled,
        .opcacheMemory = within(req.opcacheMemory, 32, 512),
    };
    // Goes before the assignments below, which replace these five fields with their bounded or
    // trimmed values.
    askIniSettings(asked, req.ini);
    asked.maxInputVars = within(req.ini.maxInputVars, 1, 100000);
    asked.maxFileUploads = within(req.ini.maxFileUploads, 1, 1000);
    asked.sessionGCMaxlifetime = within(req.ini.sessionGCMaxlifetime, 60, 604800);
    asked.errorReporting = std::string(text::trimSpace(req.ini.errorReporting));
    asked.disableFunctionsExtra = std::string(text::trimSpace(req.ini.disableFunctionsExtra));

    // Not the pool's current settings: the route's defaults stand for what the request leaves
    // out or sends out of bounds.
    PhpfpmPoolData pool = defaultPoolData();
    pool.username = user;
    pool.documentRoot = req.documentRoot;
    pool.phpVersion = req.phpVersion;
    // Set before applyPoolSettings, so that a number asked for in the request can still take its
    // place.
    pool.maxChildren = 10;
    applyPoolSettings(pool, asked);
    return pool;
}

}  // namespace tamrel::runtimes
