// The PHP settings route's checks after binding and the record it renders.
#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "runtimes/phpconfig/phpconfig_request.hpp"

namespace tamrel::runtimes {
namespace {

// Follows a PHP settings request through its three stages: bindJson reads the body,
// validatePHPConfigRequest returns the first refusal if there is one, and poolDataFromRequest
// makes the record for the pool template. validRequest() is the common start, a request that
// passes validation and that tests alter in one or two fields. The stages treat bad numbers
// differently: some are refused by binding or validation, others are replaced by a default in the
// record without an error.
UpdatePHPConfigRequest validRequest() {
    UpdatePHPConfigRequest req;
    req.phpVersion = "8.2";
    req.documentRoot = "/var/www/customers/alice/public_html";
    req.memoryLimit = "256M";
    req.uploadMaxFilesize = "2G";
    req.postMaxSize = "1024";
    req.maxExecutionTime = 3600;
    // Zero is the lowest value validation accepts here, and 3600 above is the highest for the
    // execution time.
    req.maxInputTime = 0;
    req.ini.errorReporting = "E_ALL & ~(E_NOTICE | E_DEPRECATED)";
    req.ini.disableFunctionsExtra = "curl_exec,mail";
    return req;
}

// The route's keys, their order and the first refusal of a body stay as the panel knows them.
TEST(PHPConfigRequest, BodyKeys) {
    // Every value differs from an empty or zero one, so a key lost in binding or writing would
    // show in the comparison.
    const std::string body =
        R"({"php_version":"8.2","document_root":"/var/www/customers/alice/public_html",)"
        R"("max_children":4,"memory_limit":"256M","upload_max_filesize":"64M",)"
        R"("post_max_size":"64M","max_execution_time":30,"max_input_time":60,)"
        R"("max_input_vars":900,"max_file_uploads":9,"display_errors":true,)"
        R"("short_open_tag":true,"error_reporting":"E_ALL","session_gc_maxlifetime":1440,)"
        R"("disable_functions_extra":"mail","request_terminate_timeout":300,)"
        R"("slowlog_enabled":true,"request_slowlog_timeout":5,"opcache_enabled":true,)"
        R"("opcache_memory":128})";
    auto bound = bindJson<UpdatePHPConfigRequest>(body);
    ASSERT_TRUE(bound) << bound.error().text();
    // Comparing the text rather than the parsed objects also holds the order of the keys.
    EXPECT_EQ(dumpJson(tamrel::toJson(*bound)), body);

    // The required keys are all present and valid, so the optional short_open_tag is the first
    // thing that can be refused.
    auto late = bindJson<UpdatePHPConfigRequest>(
        R"({"php_version":"8.2","document_root":"/d","memory_limit":"1M",)"
        R"("upload_max_filesize":"1M","post_max_size":"1M","max_execution_time":1,)"
        R"("max_input_time":1,"short_open_tag":"on"})");
    EXPECT_EQ(late.error().text(),
              R"(field "short_open_tag": cannot bind JSON string into a boolean)");
}

TEST(PHPConfigRequest, ChecksRefuseInTheirOrder) {
    using Change = void (*)(UpdatePHPConfigRequest&);
    // Each change is a lambda without captures, which converts to the plain function pointer
    // stored here.
    struct Case {
        const char* what;
        Change change;
        const char* error;  // "" when the request passes
    };
    const Case cases[] = {
        {"valid", [](UpdatePHPConfigRequest&) {}, ""},
        {"version", [](UpdatePHPConfigRequest& r) { r.phpVersion = "8"; }, "invalid_php_version"},
        {"lower-case unit", [](UpdatePHPConfigRequest& r) { r.memoryLimit = "512m"; },
         "invalid_size"},
        {"negative size", [](UpdatePHPConfigRequest& r) { r.postMaxSize = "-1"; }, "invalid_size"},
        {"size before range",
         [](UpdatePHPConfigRequest& r) {
             // Both fields are wrong, and the size error must win. A range check made first would
             // answer invalid_max_execution_time instead.
             r.uploadMaxFilesize = "1T";
             r.maxExecutionTime = -1;
         },
         "invalid_size"},
        {"terminate 3601", [](UpdatePHPConfigRequest& r) { r.requestTerminateTimeout = 3601; },
         "invalid_request_terminate_timeout"},
        {"slowlog -1", [](UpdatePHPConfigRequest& r) { r.requestSlowlogTimeout = -1; },
         "invalid_request_slowlog_timeout"},
        {"execution 3601", [](UpdatePHPConfigRequest& r) { r.maxExecutionTime = 3601; },
         "invalid_max_execution_time"},
        {"input -1", [](UpdatePHPConfigRequest& r) { r.maxInputTime = -1; },
         "invalid_max_input_time"},
        {"lower-case error_reporting",
         [](UpdatePHPConfigRequest& r) { r.ini.errorReporting = "E_ALL & ~e_notice"; },
         "invalid_error_reporting"},
        {"error_reporting with a line feed",
         [](UpdatePHPConfigRequest& r) { r.ini.errorReporting = "E_ALL\nuser = root"; },
         "invalid_error_reporting"},
        {"spaces around function names",
         [](UpdatePHPConfigRequest& r) { r.ini.disableFunctionsExtra = "mail, curl_exec"; },
         "invalid_disable_functions"},
    };
    for (const Case& c : cases) {
        // Each case starts from a new valid request, so changes do not add up from one case to the
        // next.
        UpdatePHPConfigRequest req = validRequest();
        c.change(req);
        auto refusal = validatePHPConfigRequest(req);
        EXPECT_EQ(refusal ? refusal->error : "", c.error) << c.what;
    }
    UpdatePHPConfigRequest req = validRequest();
    req.maxInputTime = 3601;
    EXPECT_EQ(validatePHPConfigRequest(req)->message,
              "max_input_time muss zwischen 0 und 3600 liegen");
}

TEST(PHPConfigRequest, BindingRefusesZeroRequiredNumbers) {
    // The key is present with the value 0, yet the error says it is required: binding treats a
    // zero in a required number as absent.
    auto bound = bindJson<UpdatePHPConfigRequest>(
        R"({"php_version":"8.2","document_root":"/d","memory_limit":"1G",
            "upload_max_filesize":"1G","post_max_size":"1G","max_execution_time":0,
            "max_input_time":60})");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().text(), "field \"max_execution_time\" is required");
}

TEST(PHPConfigRequest, OutOfBoundsNumbersFallBackSilently) {
    struct Case {
        std::int64_t sent;
        // A pointer to member lets one loop check a different field of the record in each case.
        std::int64_t PhpfpmPoolData::*field;
        const char* key;  // the request's key the number is sent under
        std::int64_t rendered;
    };
    using P = PhpfpmPoolData;
    // The limits themselves are kept and the next value outside falls back: 100000 input variables
    // stay, 100001 become 5000; a session lifetime of 60 stays, 59 becomes 1440. OPcache memory
    // keeps 32 and 512, while 16 and 1024 both become 128. For max_children 0 gives 10, but even
    // 5000000 is passed through.
    const Case cases[] = {
        {0, &P::maxChildren, "max_children", 10},
        {1, &P::maxChildren, "max_children", 1},
        {5000000, &P::maxChildren, "max_children", 5000000},
        {0, &P::requestTerminateTimeout, "request_terminate_timeout", 300},
        {0, &P::maxInputVars, "max_input_vars", 5000},
        {100001, &P::maxInputVars, "max_input_vars", 5000},
        {100000, &P::maxInputVars, "max_input_vars", 100000},
        {1001, &P::maxFileUploads, "max_file_uploads", 20},
        {1000, &P::maxFileUploads, "max_file_uploads", 1000},
        {59, &P::sessionGCMaxlifetime, "session_gc_maxlifetime", 1440},
        {60, &P::sessionGCMaxlifetime, "session_gc_maxlifetime", 60},
        {604800, &P::sessionGCMaxlifetime, "session_gc_maxlifetime", 604800},
        {16, &P::opcacheMemory, "opcache_memory", 128},
        {1024, &P::opcacheMemory, "opcache_memory", 128},
        {32, &P::opcacheMemory, "opcache_memory", 32},
        {512, &P::opcacheMemory, "opcache_memory", 512},
    };
    for (const Case& c : cases) {
        // The number travels through the JSON body and binding, so the case also shows that
        // binding lets an out-of-bounds value pass.
        Json body = tamrel::toJson(validRequest());
        body["max_input_time"] = 60;  // required in a body, where 0 counts as absent
        body[c.key] = c.sent;
        auto req = bindJsonValue<UpdatePHPConfigRequest>(body);
        ASSERT_TRUE(req) << c.key << ": " << req.error().text();
        EXPECT_EQ(poolDataFromRequest("alice", *req).*c.field, c.rendered)
            << c.key << " " << c.sent;
    }
}

TEST(PHPConfigRequest, RecordKeepsTheBaselineAndTrimsFreeTexts) {
    UpdatePHPConfigRequest req = validRequest();
    // The blanks around the text are cut off; the record holds just "E_ALL".
    req.ini.errorReporting = "  E_ALL ";
    req.ini.disableFunctionsExtra = "mail";
    PhpfpmPoolData data = poolDataFromRequest("alice", req);
    EXPECT_EQ(data.username, "alice");
    EXPECT_EQ(data.errorReporting, "E_ALL");
    EXPECT_EQ(data.disableFunctionsBaseline, disableFunctionsBaseline);
    // This is the length of the list in characters, not its number of functions. Any edit that
    // changes the length has to change this number too.
    EXPECT_EQ(disableFunctionsBaseline.size(), 334u);
    EXPECT_FALSE(data.opcacheEnabled);  // an absent flag switches OPcache off
}

}  // namespace
}  // namespace tamrel::runtimes
