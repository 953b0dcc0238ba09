/*
 * Holds the JSON body of a request for a new site and ties each member to its key. bindFields
 * hands the binder references to the members, so the values land in the struct itself. siteAppType
 * then reads the application type from the filled request.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/json/bind.hpp"

namespace tamrel {

// The body of POST /api/v1/sites.
struct CreateSiteRequest {
    std::string Username;
    std::string Domain;
    std::string DocumentRoot;
    std::string PHPVersion;
    // Numbers start at 0 and flags at false, so no member is left uninitialised when its key is
    // optional.
    std::int64_t PHPWorkers = 0;
    bool SSHEnabled = false;
    bool RedirectHTTPToHTTPS = false;
    std::string Webserver;
    std::string PHPHandler;
    bool WafEnabled = false;
    std::string PHPMemoryLimit;
    std::string PHPUploadMaxSize;
    std::string PHPPostMaxSize;
    std::int64_t PHPMaxExecTime = 0;
    std::int64_t PHPMaxInputVars = 0;
    std::string AppType;
    // The initial 0 is not a usable port: createAppService accepts 1 to 65535.
    std::int64_t AppPort = 0;
    std::string AppCommand;
    std::string AppEnv;
    std::string AppRuntimeVersion;

    // The key strings are what clients send, and some differ from the member names:
    // PHPUploadMaxSize is "php_upload_max_filesize". A new member needs its own entry here to be
    // bound.
    void bindFields(JsonBinder& b) {
        b.required("username", Username)
            .required("domain", Domain)
            .required("document_root", DocumentRoot)
            .required("php_version", PHPVersion)
            .optional("php_workers", PHPWorkers)
            .optional("ssh_enabled", SSHEnabled)
            .optional("redirect_http_to_https", RedirectHTTPToHTTPS)
            .optional("webserver", Webserver)
            .optional("php_handler", PHPHandler)
            .optional("waf_enabled", WafEnabled)
            .optional("php_memory_limit", PHPMemoryLimit)
            .optional("php_upload_max_filesize", PHPUploadMaxSize)
            .optional("php_post_max_size", PHPPostMaxSize)
            .optional("php_max_execution_time", PHPMaxExecTime)
            .optional("php_max_input_vars", PHPMaxInputVars)
            .optional("app_type", AppType)
            .optional("app_port", AppPort)
            .optional("app_command", AppCommand)
            .optional("app_env", AppEnv)
            .optional("app_runtime_version", AppRuntimeVersion);
    }
};

// "nodejs", "python", "static" or "container" as requested; anything else is "php".
std::string siteAppType(const CreateSiteRequest& request);

}  // namespace tamrel
