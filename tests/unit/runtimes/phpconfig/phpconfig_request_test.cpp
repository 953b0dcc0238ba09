// The PHP settings route's checks after binding and the record it renders.
#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "runtimes/phpconfig/phpconfig_handler.hpp"

namespace tamrel::runtimes {
namespace {

UpdatePHPConfigRequest validRequest() {
    UpdatePHPConfigRequest req;
    req.phpVersion = "8.2";
    req.documentRoot = "/var/www/customers/alice/public_html";
    req.memoryLimit = "256M";
    req.uploadMaxFilesize = "2G";
    req.postMaxSize = "1024";
    req.maxExecutionTime = 3600;
    req.maxInputTime = 0;
    req.errorReporting = "E_ALL & ~(E_NOTICE | E_DEPRECATED)";
    req.disableFunctionsExtra = "curl_exec,mail";
    return req;
}

TEST(PHPConfigRequest, ChecksRefuseInTheirOrder) {
    using Change = void (*)(UpdatePHPConfigRequest&);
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
         [](UpdatePHPConfigRequest& r) { r.errorReporting = "E_ALL & ~e_notice"; },
         "invalid_error_reporting"},
        {"error_reporting with a line feed",
         [](UpdatePHPConfigRequest& r) { r.errorReporting = "E_ALL\nuser = root"; },
         "invalid_error_reporting"},
        {"spaces around function names",
         [](UpdatePHPConfigRequest& r) { r.disableFunctionsExtra = "mail, curl_exec"; },
         "invalid_disable_functions"},
    };
    for (const Case& c : cases) {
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
        std::int64_t PhpfpmPoolData::*field;
        std::int64_t UpdatePHPConfigRequest::*input;
        std::int64_t rendered;
    };
    using P = PhpfpmPoolData;
    using R = UpdatePHPConfigRequest;
    const Case cases[] = {
        {0, &P::maxChildren, &R::maxChildren, 10},
        {1, &P::maxChildren, &R::maxChildren, 1},
        {5000000, &P::maxChildren, &R::maxChildren, 5000000},
        {0, &P::requestTerminateTimeout, &R::requestTerminateTimeout, 300},
        {0, &P::maxInputVars, &R::maxInputVars, 5000},
        {100001, &P::maxInputVars, &R::maxInputVars, 5000},
        {100000, &P::maxInputVars, &R::maxInputVars, 100000},
        {1001, &P::maxFileUploads, &R::maxFileUploads, 20},
        {1000, &P::maxFileUploads, &R::maxFileUploads, 1000},
        {59, &P::sessionGCMaxlifetime, &R::sessionGCMaxlifetime, 1440},
        {60, &P::sessionGCMaxlifetime, &R::sessionGCMaxlifetime, 60},
        {604800, &P::sessionGCMaxlifetime, &R::sessionGCMaxlifetime, 604800},
        {16, &P::opcacheMemory, &R::opcacheMemory, 128},
        {1024, &P::opcacheMemory, &R::opcacheMemory, 128},
        {32, &P::opcacheMemory, &R::opcacheMemory, 32},
        {512, &P::opcacheMemory, &R::opcacheMemory, 512},
    };
    for (const Case& c : cases) {
        UpdatePHPConfigRequest req = validRequest();
        req.*c.input = c.sent;
        EXPECT_EQ(poolDataFromRequest("alice", req).*c.field, c.rendered) << c.sent;
    }
}

TEST(PHPConfigRequest, RecordKeepsTheBaselineAndTrimsFreeTexts) {
    UpdatePHPConfigRequest req = validRequest();
    req.errorReporting = "  E_ALL ";
    req.disableFunctionsExtra = "mail";
    PhpfpmPoolData data = poolDataFromRequest("alice", req);
    EXPECT_EQ(data.username, "alice");
    EXPECT_EQ(data.errorReporting, "E_ALL");
    EXPECT_EQ(data.disableFunctionsBaseline, disableFunctionsBaseline);
    EXPECT_EQ(disableFunctionsBaseline.size(), 334u);
    EXPECT_FALSE(data.opcacheEnabled);  // an absent flag switches OPcache off
}

}  // namespace
}  // namespace tamrel::runtimes
