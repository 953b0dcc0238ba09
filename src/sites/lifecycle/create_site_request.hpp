/*
 * Maps the JSON body of a site creation request onto a plain struct and offers the one place that
 * settles its application type. Binding fills the members through the table in fields(), where the
 * required keys and the domain and path checks are declared; the application type is normalised
 * only when siteAppType is called.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/fields.hpp"

namespace tamrel::sites {

// The body of POST /api/v1/sites.
struct CreateSiteRequest {
    std::string Username;
    std::string Domain;
    std::string DocumentRoot;
    // Required whatever the application type is, so a request for a static site has to send it
    // too.
    std::string PHPVersion;
    // Zero is the value before binding, so an omitted key and a sent 0 look the same to later
    // code; this holds for the other numbers here as well.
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
    // Holds the text as sent, which may be empty or unknown. Compare the result of siteAppType
    // instead of this member.
    std::string AppType;
    std::int64_t AppPort = 0;
    std::string AppCommand;
    std::string AppEnv;
    std::string AppRuntimeVersion;

    static constexpr auto fields() {
        using R = CreateSiteRequest;
        // The keys are the names clients send and don't always follow the member names:
        // PHPUploadMaxSize is read from "php_upload_max_filesize". Renaming a member is harmless
        // to clients, changing a key is not.
        return std::tuple{
            requiredField("username", &R::Username),
            requiredField("domain", &R::Domain).domain(),
            requiredField("document_root", &R::DocumentRoot).path(),
            requiredField("php_version", &R::PHPVersion),
            field("php_workers", &R::PHPWorkers),
            field("ssh_enabled", &R::SSHEnabled),
            field("redirect_http_to_https", &R::RedirectHTTPToHTTPS),
            field("webserver", &R::Webserver),
            field("php_handler", &R::PHPHandler),
            field("waf_enabled", &R::WafEnabled),
            field("php_memory_limit", &R::PHPMemoryLimit),
            field("php_upload_max_filesize", &R::PHPUploadMaxSize),
            field("php_post_max_size", &R::PHPPostMaxSize),
            field("php_max_execution_time", &R::PHPMaxExecTime),
            field("php_max_input_vars", &R::PHPMaxInputVars),
            field("app_type", &R::AppType),
            field("app_port", &R::AppPort),
            field("app_command", &R::AppCommand),
            field("app_env", &R::AppEnv),
            field("app_runtime_version", &R::AppRuntimeVersion),
        };
    }
};

// "nodejs", "python", "static" and "container" stay as sent; any other text, the empty one
// included, is "php".
std::string normalizedAppType(std::string_view appType);

// The normalised application type of a creation request.
std::string siteAppType(const CreateSiteRequest& request);

}  // namespace tamrel::sites
