// The body of a site reconfiguration: its keys and their order stay as the panel sends them.
#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "sites/reconfigure/reconfigure_site_request.hpp"

namespace tamrel::sites {
namespace {

// One body carrying the request's keys is bound, checked field by field and written back. It is
// then spoiled one key at a time to see how a refusal names the key.
TEST(ReconfigureSiteRequest, BodyKeys) {
    // The text has no spaces between its tokens because it is later compared byte for byte with
    // the dumped JSON. A new key has to go in at the position where toJson writes it.
    const std::string body =
        R"({"domain":"a.test","aliases":["www.a.test"],"preview_domain":"p.test",)"
        R"("document_root":"/d","php_version":"8.2","old_php_version":"8.1",)"
        R"("old_domain":"o.test","old_document_root":"/o","php_workers":4,)"
        R"("redirect_http_to_https":true,"ssh_enabled":false,"php_handler":"fpm",)"
        R"("php_settings_provided":true,"php_memory_limit":"256M","php_upload_max_size":"64M",)"
        R"("php_post_max_size":"64M","php_max_exec_time":30,"php_max_input_time":60,)"
        R"("php_max_input_vars":900,"php_max_file_uploads":9,"php_display_errors":true,)"
        R"("php_short_open_tag":true,"php_error_reporting":"E_ALL",)"
        R"("php_session_gc_maxlifetime":1440,"php_disable_functions_extra":"mail",)"
        R"("perf_opcache_enabled":true,"perf_opcache_memory":128,"perf_gzip_enabled":true,)"
        R"("perf_gzip_level":5,"perf_browser_cache_ttl":365,"perf_xmlrpc_blocked":true,)"
        R"("perf_client_max_body_size":64,"perf_fastcgi_cache":true,"perf_http3_enabled":false,)"
        R"("bandwidth_limit_mbps":10,"allow_ips":["10.0.0.1"],"deny_ips":["10.0.0.2"],)"
        R"("waf_enabled":true,"app_type":"php","app_port":3000,"app_command":"run",)"
        R"("app_env":"A=1","app_runtime_version":"20",)"
        R"("subdomains":[{"full_name":"s.a.test","document_root":"/s","php_version":"8.2",)"
        R"("app_type":"php","app_port":0}]})";
    auto bound = bindJson<ReconfigureSiteRequest>(body);
    ASSERT_TRUE(bound) << bound.error().text();
    // The body is flat, but several of its php_ keys land in the nested PHPIni set under other
    // names, such as php_max_input_vars in maxInputVars. php_max_input_time stays on the request
    // itself.
    const runtimes::PhpIniSettings& ini = bound->PHPIni;
    EXPECT_EQ(bound->PHPMaxInputTime, 60);
    EXPECT_EQ(ini.maxInputVars, 900);
    EXPECT_EQ(ini.maxFileUploads, 9);
    EXPECT_TRUE(ini.displayErrors);
    EXPECT_TRUE(ini.shortOpenTag);
    EXPECT_EQ(ini.errorReporting, "E_ALL");
    EXPECT_EQ(ini.sessionGCMaxlifetime, 1440);
    EXPECT_EQ(ini.disableFunctionsExtra, "mail");
    EXPECT_TRUE(bound->PerfOpcacheEnabled);
    // every key written back in the order it is listed
    EXPECT_EQ(dumpJson(toJson(*bound)), body);

    // each key of a shared settings set named in a refusal as the panel sends it
    for (const char* key :
         {"php_max_input_vars", "php_max_file_uploads", "php_display_errors", "php_short_open_tag",
          "php_error_reporting", "php_session_gc_maxlifetime", "php_disable_functions_extra",
          "perf_gzip_enabled", "perf_gzip_level", "perf_browser_cache_ttl", "perf_xmlrpc_blocked",
          "perf_client_max_body_size", "perf_fastcgi_cache", "perf_http3_enabled",
          "bandwidth_limit_mbps", "allow_ips", "deny_ips", "waf_enabled"}) {
        // Each round starts from a new parse of the good body, so exactly one key is wrong when
        // the binding runs.
        Json wrong = Json::parse(body);
        // An empty object suits none of the listed keys, which hold numbers, booleans, strings or
        // arrays, so one wrong value serves for them all.
        wrong[key] = Json::object();
        auto refused = bindJsonValue<ReconfigureSiteRequest>(wrong);
        ASSERT_FALSE(refused) << key;
        // What follows the first colon is left out of the comparison, so the wording of the reason
        // may change. For waf_enabled the part compared is: field "waf_enabled". This proves that
        // the nested settings report the flat key of the body and not a member name.
        EXPECT_EQ(refused.error().text().substr(0, refused.error().text().find(':')),
                  std::string("field \"") + key + "\"");
    }
}

}  // namespace
}  // namespace tamrel::sites
