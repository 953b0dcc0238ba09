#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/fields.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::runtimes {

// The functions every customer pool disables; a customer may only add to them.
inline constexpr std::string_view disableFunctionsBaseline =
    "exec,passthru,shell_exec,system,popen,proc_open,proc_get_status,dl,pcntl_alarm,pcntl_fork,"
    "pcntl_waitpid,pcntl_wait,pcntl_wifexited,pcntl_wifstopped,pcntl_wifsignaled,"
    "pcntl_wifcontinued,pcntl_wexitstatus,pcntl_wtermsig,pcntl_wstopsig,pcntl_signal,"
    "pcntl_signal_dispatch,pcntl_exec,pcntl_getpriority,pcntl_setpriority,pcntl_async_signals";

// The data of the PHP-FPM pool template ("phpfpm_pool.tmpl"), wherever the pool file lives: in
// the shared pool directory of a PHP branch or under the customer's own master.
struct PhpfpmPoolData {
    std::string username;
    std::string documentRoot;  // carried for the callers; the template does not write it
    std::string phpVersion;
    std::int64_t maxChildren = 0;
    std::string memoryLimit;
    std::string uploadMaxFilesize;
    std::string postMaxSize;
    std::int64_t maxExecutionTime = 0;
    std::int64_t maxInputTime = 0;
    std::int64_t requestTerminateTimeout = 0;  // 0 or less is written as 300
    bool slowlogEnabled = false;
    std::int64_t requestSlowlogTimeout = 0;
    std::int64_t maxInputVars = 0;
    std::int64_t maxFileUploads = 0;
    bool displayErrors = false;
    bool shortOpenTag = false;
    std::string errorReporting;  // empty leaves the directive out
    std::int64_t sessionGCMaxlifetime = 0;
    std::string disableFunctionsBaseline{tamrel::runtimes::disableFunctionsBaseline};
    std::string disableFunctionsExtra;
    bool opcacheEnabled = false;
    std::int64_t opcacheMemory = 0;

    // Keyed as the template names the fields.
    static constexpr auto fields() {
        using D = PhpfpmPoolData;
        return std::tuple{
            field("Username", &D::username),
            field("DocumentRoot", &D::documentRoot),
            field("PHPVersion", &D::phpVersion),
            field("MaxChildren", &D::maxChildren),
            field("MemoryLimit", &D::memoryLimit),
            field("UploadMaxFilesize", &D::uploadMaxFilesize),
            field("PostMaxSize", &D::postMaxSize),
            field("MaxExecutionTime", &D::maxExecutionTime),
            field("MaxInputTime", &D::maxInputTime),
            field("RequestTerminateTimeout", &D::requestTerminateTimeout),
            field("SlowlogEnabled", &D::slowlogEnabled),
            field("RequestSlowlogTimeout", &D::requestSlowlogTimeout),
            field("MaxInputVars", &D::maxInputVars),
            field("MaxFileUploads", &D::maxFileUploads),
            field("DisplayErrors", &D::displayErrors),
            field("ShortOpenTag", &D::shortOpenTag),
            field("ErrorReporting", &D::errorReporting),
            field("SessionGCMaxlifetime", &D::sessionGCMaxlifetime),
            field("DisableFunctionsBaseline", &D::disableFunctionsBaseline),
            field("DisableFunctionsExtra", &D::disableFunctionsExtra),
            field("OpcacheEnabled", &D::opcacheEnabled),
            field("OpcacheMemory", &D::opcacheMemory),
        };
    }
};

// The pool defaults site creation and reconfiguration start from; the caller sets the user, the
// document root, the PHP version and the number of children.
PhpfpmPoolData defaultPoolData();

// The record as the template reads it.
inline Json poolTemplateData(const PhpfpmPoolData& data) {
    Json json = tamrel::toJson(data);
    json["LogDir"] = sitelogs::siteLogDir(data.username);
    return json;
}

}  // namespace tamrel::runtimes
