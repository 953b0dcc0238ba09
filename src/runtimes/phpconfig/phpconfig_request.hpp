#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/fields.hpp"
#include "runtimes/phpfpm/php_ini_settings.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"
#include "runtimes/phpfpm/pool_settings.hpp"

namespace tamrel::runtimes {

// The body of PUT /api/v1/phpconfig/:username: every PHP setting of the customer's pool.
struct UpdatePHPConfigRequest {
    std::string phpVersion;
    std::string documentRoot;
    std::int64_t maxChildren = 0;
    std::string memoryLimit;
    std::string uploadMaxFilesize;
    std::string postMaxSize;
    std::int64_t maxExecutionTime = 0;
    std::int64_t maxInputTime = 0;
    PhpIniSettings ini;
    std::int64_t requestTerminateTimeout = 0;
    bool slowlogEnabled = false;
    std::int64_t requestSlowlogTimeout = 0;
    bool opcacheEnabled = false;
    std::int64_t opcacheMemory = 0;

    static constexpr auto fields() {
        using R = UpdatePHPConfigRequest;
        return std::tuple{
            requiredField("php_version", &R::phpVersion),
            requiredField("document_root", &R::documentRoot).path(),
            field("max_children", &R::maxChildren),
            requiredField("memory_limit", &R::memoryLimit),
            requiredField("upload_max_filesize", &R::uploadMaxFilesize),
            requiredField("post_max_size", &R::postMaxSize),
            requiredField("max_execution_time", &R::maxExecutionTime),
            requiredField("max_input_time", &R::maxInputTime),
            embedded(&R::ini),
            field("request_terminate_timeout", &R::requestTerminateTimeout),
            field("slowlog_enabled", &R::slowlogEnabled),
            field("request_slowlog_timeout", &R::requestSlowlogTimeout),
            field("opcache_enabled", &R::opcacheEnabled),
            field("opcache_memory", &R::opcacheMemory),
        };
    }
};

// Why a bound request is refused (answered 400): the "error" code and the "message".
struct PHPConfigRefusal {
    std::string error;
    std::string message;
};

// The checks of the settings route after binding, in their order; nullopt when all pass.
std::optional<PHPConfigRefusal> validatePHPConfigRequest(const UpdatePHPConfigRequest& req);

// The pool record of the route: the pool defaults with the request's settings laid over them,
// each number outside its bounds not asked for (so the default stands), the two free texts
// trimmed, the baseline of disabled functions kept.
PhpfpmPoolData poolDataFromRequest(const std::string& user, const UpdatePHPConfigRequest& req);

}  // namespace tamrel::runtimes
