/*
 * Holds the body of a site reconfiguration as plain C++ values and tells the JSON layer which key
 * fills which member. SiteHandler::Reconfigure binds the body to it, makes a relative document
 * root absolute, empties old values that do not match their patterns, runs the value checks and
 * then moves it into reconfigureSite. Code that gets the request after that point relies on these
 * steps having run, so a new member that reaches a path or configuration text needs its check
 * there too.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/fields.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/vhosts/vhost_access.hpp"
#include "sites/vhosts/vhost_data.hpp"
#include "sites/vhosts/vhost_performance.hpp"

namespace tamrel::sites {

// The body of PUT /api/v1/sites/:username/reconfigure: the whole state the panel holds for the
// site, not a difference.
struct ReconfigureSiteRequest {
    std::string Domain;
    std::vector<std::string> Aliases;
    std::string PreviewDomain;
    // May arrive relative: Reconfigure joins a value without a leading slash to the customer's
    // home, so "htdocs" becomes <home>/htdocs before the checks run.
    std::string DocumentRoot;
    std::string PHPVersion;
    std::string OldPHPVersion;
    // Emptied by Reconfigure when it does not match the domain pattern, so an unusable value does
    // not fail the request.
    std::string OldDomain;
    std::string OldDocumentRoot;
    std::int64_t PHPWorkers = 0;
    bool RedirectHTTPToHTTPS = false;
    std::optional<bool> SSHEnabled;  // unset: the login shell stays
    std::string PHPHandler;
    bool PHPSettingsProvided = false;
    std::string PHPMemoryLimit;
    std::string PHPUploadMaxSize;
    std::string PHPPostMaxSize;
    std::int64_t PHPMaxExecTime = 0;
    std::int64_t PHPMaxInputTime = 0;
    runtimes::PhpIniSettings PHPIni;
    bool PerfOpcacheEnabled = false;
    std::int64_t PerfOpcacheMemory = 0;
    VhostPerformance Performance;
    VhostAccess Access;
    std::string AppType;
    std::int64_t AppPort = 0;
    std::string AppCommand;
    std::string AppEnv;
    std::string AppRuntimeVersion;
    std::vector<SubdomainRequestEntry> Subdomains;

    // Each entry binds one JSON key to one member. The embedded entries put a nested struct's keys
    // at the top level of the body, with the prefix in front where one is given: the
    // errorReporting member of PHPIni is reported as php_error_reporting. Access has no prefix, so
    // its keys share one namespace with the plain fields here and a new key must not repeat one of
    // them.
    static constexpr auto fields() {
        using R = ReconfigureSiteRequest;
        return std::tuple{
            requiredField("domain", &R::Domain).domain(),
            field("aliases", &R::Aliases),
            field("preview_domain", &R::PreviewDomain).domain(),
            requiredField("document_root", &R::DocumentRoot).path(),
            requiredField("php_version", &R::PHPVersion),
            field("old_php_version", &R::OldPHPVersion),
            field("old_domain", &R::OldDomain).domain(),
            field("old_document_root", &R::OldDocumentRoot),
            field("php_workers", &R::PHPWorkers),
            field("redirect_http_to_https", &R::RedirectHTTPToHTTPS),
            field("ssh_enabled", &R::SSHEnabled),
            field("php_handler", &R::PHPHandler),
            field("php_settings_provided", &R::PHPSettingsProvided),
            field("php_memory_limit", &R::PHPMemoryLimit),
            field("php_upload_max_size", &R::PHPUploadMaxSize),
            field("php_post_max_size", &R::PHPPostMaxSize),
            field("php_max_exec_time", &R::PHPMaxExecTime),
            field("php_max_input_time", &R::PHPMaxInputTime),
            embedded("php_", &R::PHPIni),
            field("perf_opcache_enabled", &R::PerfOpcacheEnabled),
            field("perf_opcache_memory", &R::PerfOpcacheMemory),
            embedded("perf_", &R::Performance),
            embedded(&R::Access),
            field("app_type", &R::AppType),
            field("app_port", &R::AppPort),
            field("app_command", &R::AppCommand),
            field("app_env", &R::AppEnv),
            field("app_runtime_version", &R::AppRuntimeVersion),
            field("subdomains", &R::Subdomains),
        };
    }
};

}  // namespace tamrel::sites
