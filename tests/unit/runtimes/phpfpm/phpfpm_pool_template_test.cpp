// The pool template: the exact file for the defaults, and every conditional line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tmpl/embedded.hpp"
#include "core/tmpl/template.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"

namespace tamrel::runtimes {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The template is parsed on the first call and shared by the later ones, as parsed is static. A
// failed rendering is reported here and then returned as an empty string, so the caller's own
// comparison fails too.
std::string render(const PhpfpmPoolData& data) {
    static const auto parsed = tmpl::Template::parse(
        "phpfpm_pool.tmpl", tmpl::findEmbeddedTemplate("phpfpm_pool.tmpl").value());
    EXPECT_TRUE(parsed) << parsed.error().text();
    auto text = parsed->render(poolTemplateData(data));
    EXPECT_TRUE(text) << text.error().text();
    return text.value_or("");
}

// Starts from the defaults and sets just what identifies the customer. The default of 5 children
// is high enough for the dynamic process manager, so a test that wants ondemand has to pass a
// smaller number.
PhpfpmPoolData alice(std::int64_t maxChildren = 5) {
    PhpfpmPoolData data = defaultPoolData();
    data.username = "alice";
    data.documentRoot = "/var/www/customers/alice/public_html";
    data.phpVersion = "8.2";
    data.maxChildren = maxChildren;
    return data;
}

TEST(PhpfpmPoolTemplate, DefaultsRenderTheWholePool) {
    // The comparison is exact, so blank lines and template comments count as well, and an edit to
    // the template has to be repeated here. The raw string opens right at "[alice]" and closes
    // after a final newline, which the rendered file must have too. No slowlog or error_reporting
    // line appears, as the defaults set neither.
    EXPECT_EQ(render(alice()), R"([alice]
user = alice
group = alice
listen = /run/php/php8.2-fpm-alice.sock
listen.owner = www-data
listen.group = www-data
listen.mode = 0660

; ─────────────────── Process Manager ───────────────────
pm = dynamic
pm.max_children = 5
pm.start_servers = 2
pm.min_spare_servers = 1
pm.max_spare_servers = 3
pm.max_requests = 500
pm.process_idle_timeout = 10s
pm.status_path = /fpm-status-alice
request_terminate_timeout = 300

; ─────────────── Security: open_basedir & sandbox ───────────────
; Scope: the customer's whole home directory, /tmp/alice and the system PHP
; directories (/usr/share/php, /var/cache/php).
; The home covers public_html and the staging_* sibling directories of the CMS toolkits.
; The Linux user/group separation is the real barrier between tenants;
; open_basedir only keeps PHP inside the customer's own files.
php_admin_value[open_basedir] = /var/www/customers/alice:/tmp/alice:/usr/share/php:/var/cache/php
php_admin_value[sys_temp_dir] = /tmp/alice
php_admin_value[upload_tmp_dir] = /tmp/alice
php_admin_value[session.save_path] = /tmp/alice
php_admin_flag[log_errors] = on
php_admin_value[error_log] = /var/log/tamrel-sites/alice/php_errors.log

; ─────────────────────── Limits ───────────────────────
php_admin_value[memory_limit] = 256M
php_admin_value[upload_max_filesize] = 2G
php_admin_value[post_max_size] = 2G
php_admin_value[max_execution_time] = 300
php_admin_value[max_input_time] = 300
php_admin_value[max_input_vars] = 5000
php_admin_value[max_file_uploads] = 20
php_admin_value[session.gc_maxlifetime] = 1440
php_value[display_errors] = Off
php_flag[short_open_tag] = off

; ────────────── Performance: OPcache (per Pool) ──────────────
php_admin_flag[opcache.enable] = on
php_admin_value[opcache.memory_consumption] = 128
php_admin_value[opcache.interned_strings_buffer] = 16
php_admin_value[opcache.max_accelerated_files] = 10000
php_admin_value[opcache.revalidate_freq] = 2
php_admin_flag[opcache.save_comments] = on
php_admin_flag[opcache.validate_timestamps] = on

; ─────────────── Performance: Realpath Cache ───────────────
php_admin_value[realpath_cache_size] = 4096k
php_admin_value[realpath_cache_ttl] = 600

; ─────────────── Security: Disabled Functions ───────────────
; Baseline is mandatory (tenant isolation); the customer may only ADD more.
php_admin_value[disable_functions] = exec,passthru,shell_exec,system,popen,proc_open,proc_get_status,dl,pcntl_alarm,pcntl_fork,pcntl_waitpid,pcntl_wait,pcntl_wifexited,pcntl_wifstopped,pcntl_wifsignaled,pcntl_wifcontinued,pcntl_wexitstatus,pcntl_wtermsig,pcntl_wstopsig,pcntl_signal,pcntl_signal_dispatch,pcntl_exec,pcntl_getpriority,pcntl_setpriority,pcntl_async_signals

; ───────────────── Security: Misc Hardening ─────────────────
php_admin_flag[expose_php] = off
php_admin_flag[allow_url_fopen] = on
php_admin_flag[allow_url_include] = off
; FFI gives PHP direct access to the C library and so bypasses disable_functions.
; It stays off on shared hosting; a global conf.d drop-in enforces the same on
; pools written before this line existed.
php_admin_value[ffi.enable] = 0
)");
}

TEST(PhpfpmPoolTemplate, ProcessManagerFollowsMaxChildren) {
    struct Case {
        std::int64_t maxChildren;
        const char* block;
    };
    // Up to 2 children the pool runs ondemand, and -1 is raised to 2. From 3 on it is dynamic,
    // with start_servers 1 at 3 children and 2 at 10. PHP-FPM refuses a dynamic pool whose
    // start_servers lies outside the spare range or whose max_spare_servers exceeds max_children,
    // so 3 is the tightest case: 1 <= 1 <= 3 and 3 <= 3.
    const Case cases[] = {
        {-1,
         "pm = ondemand\npm.max_children = 2\npm.process_idle_timeout = 10s\n"
         "pm.max_requests = 500\npm.process_idle_timeout = 10s\n"},
        {2,
         "pm = ondemand\npm.max_children = 2\npm.process_idle_timeout = 10s\n"
         "pm.max_requests"},
        {3,
         "pm = dynamic\npm.max_children = 3\npm.start_servers = 1\npm.min_spare_servers = 1\n"
         "pm.max_spare_servers = 3\npm.max_requests"},
        {10,
         "pm = dynamic\npm.max_children = 10\npm.start_servers = 2\n"
         "pm.min_spare_servers = 1\npm.max_spare_servers = 3\npm.max_requests"},
    };
    for (const Case& c : cases) {
        // Each block is one unbroken run of lines, so a stray or missing directive between pm and
        // pm.max_requests fails the match. The number printed tells which row it was.
        EXPECT_THAT(render(alice(c.maxChildren)), HasSubstr(c.block)) << c.maxChildren;
    }
}

TEST(PhpfpmPoolTemplate, OptionalLinesAppearOnlyWhenSet) {
    PhpfpmPoolData data = alice();
    data.slowlogEnabled = true;
    // The slow log needs both the flag and a timeout above 0, so the flag alone writes nothing. A
    // terminate timeout of 0 is not written as 0 but falls back to 300.
    data.requestSlowlogTimeout = 0;
    data.requestTerminateTimeout = 0;
    std::string text = render(data);
    EXPECT_THAT(text, Not(HasSubstr("slowlog")));
    // The blank line straight after the timeout shows that the skipped slowlog lines leave no
    // empty lines behind.
    EXPECT_THAT(text, HasSubstr("\nrequest_terminate_timeout = 300\n\n"));
    EXPECT_THAT(text, Not(HasSubstr("error_reporting")));
    // The line ends right after the last baseline function: without extra functions there must be
    // no trailing comma.
    EXPECT_THAT(text, HasSubstr("pcntl_async_signals\n"));

    data.requestSlowlogTimeout = 5;
    data.requestTerminateTimeout = 120;
    data.errorReporting = "E_ALL & ~E_NOTICE";
    data.disableFunctionsExtra = "curl_exec,mail";
    data.displayErrors = true;
    data.shortOpenTag = true;
    data.opcacheEnabled = false;
    text = render(data);
    // Both slowlog lines come directly after the terminate timeout, and the single blank line that
    // closes the section stays.
    EXPECT_THAT(text, HasSubstr("request_terminate_timeout = 120\n"
                                "slowlog = /var/log/tamrel-sites/alice/php_slow.log\n"
                                "request_slowlog_timeout = 5\n\n"));
    // The ampersand must arrive unchanged. Escaping it as in HTML would put "&amp;" into the pool
    // file and break the expression.
    EXPECT_THAT(text, HasSubstr("php_value[display_errors] = On\n"
                                "php_flag[short_open_tag] = on\n"
                                "php_value[error_reporting] = E_ALL & ~E_NOTICE\n\n"));
    EXPECT_THAT(text, HasSubstr("php_admin_flag[opcache.enable] = off\n"));
    // The customer's functions are joined to the end of the baseline with one comma, so they
    // extend the list and cannot replace it.
    EXPECT_THAT(text, HasSubstr("pcntl_async_signals,curl_exec,mail\n"));

    // The timeout is still 5 here, so the flag by itself is enough to drop both lines.
    data.slowlogEnabled = false;
    EXPECT_THAT(render(data), Not(HasSubstr("slowlog")));
}

}  // namespace
}  // namespace tamrel::runtimes
