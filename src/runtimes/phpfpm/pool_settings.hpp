#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtimes/phpfpm/php_ini_settings.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"

namespace tamrel::runtimes {

// The PHP settings a request asks of a customer's pool, whichever route sends them. One rule for
// every setting: what is not asked for keeps the pool's value, that is an empty size, a number of
// 0 or less, and an unset flag or text. A text that is set replaces the pool's even when empty:
// an empty error_reporting drops the directive, empty extra functions leave the baseline alone.
struct PoolSettings {
    std::int64_t maxChildren = 0;
    std::string memoryLimit;
    std::string uploadMaxFilesize;
    std::string postMaxSize;
    std::int64_t maxExecutionTime = 0;
    std::int64_t maxInputTime = 0;
    std::int64_t maxInputVars = 0;
    std::int64_t maxFileUploads = 0;
    std::int64_t sessionGCMaxlifetime = 0;
    std::optional<bool> displayErrors;
    std::optional<bool> shortOpenTag;
    std::optional<std::string> errorReporting;
    std::optional<std::string> disableFunctionsExtra;
    std::int64_t requestTerminateTimeout = 0;
    std::optional<bool> slowlogEnabled;
    std::int64_t requestSlowlogTimeout = 0;
    std::optional<bool> opcacheEnabled;
    std::int64_t opcacheMemory = 0;
};

// The settings of `ini` as asked for: its numbers when above 0, its flags and texts always.
void askIniSettings(PoolSettings& asked, const PhpIniSettings& ini);

// Lays what `asked` asks for over the pool's settings in `pool`.
void applyPoolSettings(PhpfpmPoolData& pool, const PoolSettings& asked);

}  // namespace tamrel::runtimes
