// The pool record of a reconfiguration: settings read back from the pool the customer has.
#include <gtest/gtest.h>

#include "runtimes/phpfpm/customer_pool_change.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"

namespace tamrel::runtimes {
namespace {

TEST(ParseExistingPoolSettings, ReadsBackWhatThePoolSets) {
    const std::string baseline(disableFunctionsBaseline);
    const std::string text =
        "[alice]\n"
        "request_terminate_timeout = 120s\n"
        "slowlog = /var/www/customers/alice/logs/php_slow.log\n"
        "request_slowlog_timeout = 5\n"
        "  php_admin_value[upload_max_filesize] = 64M  \n"
        "php_value[memory_limit] = 512M\n"
        "php_admin_value[memory_limit] = 1G\n"
        "php_admin_value[max_execution_time] = 60\n"
        "php_admin_value[max_input_vars] = abc\n"
        "php_admin_value[max_file_uploads] = 0\n"
        "php_value[display_errors] = ON\n"
        "php_flag[short_open_tag] = yes\n"
        "php_value[error_reporting] = E_ALL & ~E_NOTICE\n"
        "php_admin_value[disable_functions] = " +
        baseline + ",mail\n";
    PhpfpmPoolData start = defaultPoolData();
    start.shortOpenTag = true;
    PhpfpmPoolData got = parseExistingPoolSettings(text, start);
    EXPECT_EQ(got.memoryLimit, "1G");  // php_admin_value is looked up before php_value
    EXPECT_EQ(got.uploadMaxFilesize, "64M");
    EXPECT_EQ(got.postMaxSize, start.postMaxSize);  // no line: unchanged
    EXPECT_EQ(got.maxExecutionTime, 60);
    EXPECT_EQ(got.maxInputVars, start.maxInputVars);      // no digits
    EXPECT_EQ(got.maxFileUploads, start.maxFileUploads);  // not above 0
    EXPECT_TRUE(got.displayErrors);
    EXPECT_FALSE(got.shortOpenTag);  // any value but on, true or 1
    EXPECT_EQ(got.errorReporting, "E_ALL & ~E_NOTICE");
    EXPECT_EQ(got.disableFunctionsExtra, "mail");
    EXPECT_EQ(got.requestTerminateTimeout, 120);
    EXPECT_TRUE(got.slowlogEnabled);
    EXPECT_EQ(got.requestSlowlogTimeout, 5);

    // A list that does not begin with the baseline is the extra list whole.
    got = parseExistingPoolSettings("php_admin_value[disable_functions] = ,mail,exec\n", start);
    EXPECT_EQ(got.disableFunctionsExtra, "mail,exec");
    // A pool without a memory_limit line keeps the default.
    EXPECT_EQ(parseExistingPoolSettings("[alice]\n", defaultPoolData()).memoryLimit, "256M");
}

}  // namespace
}  // namespace tamrel::runtimes
