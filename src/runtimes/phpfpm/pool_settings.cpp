/*
 * Merges requested PHP settings into a pool record: askIniSettings copies ini values into a
 * PoolSettings, and applyPoolSettings then writes those that count as asked over the pool. The
 * type of a PoolSettings member picks the keepUnlessAsked overload, and with it the way a setting
 * is left out.
 */
#include "runtimes/phpfpm/pool_settings.hpp"

namespace tamrel::runtimes {

namespace {

void keepUnlessAsked(std::string& value, const std::string& asked) {
    if (!asked.empty()) value = asked;
}

// A request cannot bring a number down to 0: a pool with maxExecutionTime 300 keeps 300 when asked
// for 0 or -1.
void keepUnlessAsked(std::int64_t& value, std::int64_t asked) {
    if (asked > 0) value = asked;
}

// An optional tells unset from a deliberate false, so opcacheEnabled true is switched off by false
// and kept on nullopt.
template <typename T>
void keepUnlessAsked(T& value, const std::optional<T>& asked) {
    if (asked) value = *asked;
}

}  // namespace

// Overwrites these members without a test; numbers are filtered only in applyPoolSettings. An ini
// number of 0 thus also wipes a number already in `asked`, and the pool then keeps its own.
void askIniSettings(PoolSettings& asked, const PhpIniSettings& ini) {
    asked.maxInputVars = ini.maxInputVars;
    asked.maxFileUploads = ini.maxFileUploads;
    asked.sessionGCMaxlifetime = ini.sessionGCMaxlifetime;
    asked.displayErrors = ini.displayErrors;
    asked.shortOpenTag = ini.shortOpenTag;
    asked.errorReporting = ini.errorReporting;
    asked.disableFunctionsExtra = ini.disableFunctionsExtra;
}

void applyPoolSettings(PhpfpmPoolData& pool, const PoolSettings& asked) {
    keepUnlessAsked(pool.maxChildren, asked.maxChildren);
    keepUnlessAsked(pool.memoryLimit, asked.memoryLimit);
    keepUnlessAsked(pool.uploadMaxFilesize, asked.uploadMaxFilesize);
    keepUnlessAsked(pool.postMaxSize, asked.postMaxSize);
    keepUnlessAsked(pool.maxExecutionTime, asked.maxExecutionTime);
    keepUnlessAsked(pool.maxInputTime, asked.maxInputTime);
    keepUnlessAsked(pool.maxInputVars, asked.maxInputVars);
    keepUnlessAsked(pool.maxFileUploads, asked.maxFileUploads);
    keepUnlessAsked(pool.sessionGCMaxlifetime, asked.sessionGCMaxlifetime);
    keepUnlessAsked(pool.displayErrors, asked.displayErrors);
    keepUnlessAsked(pool.shortOpenTag, asked.shortOpenTag);
    keepUnlessAsked(pool.errorReporting, asked.errorReporting);
    keepUnlessAsked(pool.disableFunctionsExtra, asked.disableFunctionsExtra);
    keepUnlessAsked(pool.requestTerminateTimeout, asked.requestTerminateTimeout);
    keepUnlessAsked(pool.slowlogEnabled, asked.slowlogEnabled);
    keepUnlessAsked(pool.requestSlowlogTimeout, asked.requestSlowlogTimeout);
    keepUnlessAsked(pool.opcacheEnabled, asked.opcacheEnabled);
    keepUnlessAsked(pool.opcacheMemory, asked.opcacheMemory);
}

}  // namespace tamrel::runtimes
