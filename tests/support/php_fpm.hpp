// Customers with their PHP-FPM pools, and PHP run through a pool's socket the way the web
// server runs it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/exec/run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/tmpl/embedded.hpp"
#include "core/tmpl/template.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline std::string sharedPoolPath(const std::string& user) {
    return fmt::format("/etc/php/8.2/fpm/pool.d/{}.conf", user);
}

inline std::string customerSocket(const std::string& user) {
    return fmt::format("/run/php/php8.2-fpm-{}.sock", user);
}

// A customer account as site creation leaves it: home under the web root, public_html and logs
// owned by the customer, a private temporary directory. The script ini.php prints the settings
// the pool sets, and the worker's process id.
inline void addCustomer(const std::string& user) {
    shell(fmt::format(
        "mkdir -p /var/www/customers && useradd -r -s /bin/false -m -d /var/www/customers/{0} {0} "
        "&& install -d -o {0} -g {0} /var/www/customers/{0}/public_html "
        "&& install -d -m 0711 /var/log/tamrel-sites "
        "&& install -d -m 0750 -o root -g {0} /var/log/tamrel-sites/{0} "
        "&& install -m 0640 -o {0} -g {0} /dev/null /var/log/tamrel-sites/{0}/php_errors.log "
        "&& ln -sfn /var/log/tamrel-sites/{0} /var/www/customers/{0}/logs "
        "&& install -d -m 0700 -o {0} -g {0} /tmp/{0}",
        user));
    std::ofstream(fmt::format("/var/www/customers/{}/public_html/ini.php", user))
        << "<?php echo json_encode(['memory_limit' => ini_get('memory_limit'),\n"
           "  'max_input_vars' => ini_get('max_input_vars'),\n"
           "  'display_errors' => ini_get('display_errors'),\n"
           "  'short_open_tag' => ini_get('short_open_tag'),\n"
           "  'error_reporting' => ini_get('error_reporting'),\n"
           "  'disable_functions' => ini_get('disable_functions'),\n"
           "  'opcache' => ini_get('opcache.enable'),\n"
           "  'user' => posix_getpwuid(posix_geteuid())['name'],\n"
           "  'pid' => getmypid()]);\n";
}

inline std::string renderPool(const runtimes::PhpfpmPoolData& data) {
    static const auto parsed = tmpl::Template::parse(
        "phpfpm_pool.tmpl", tmpl::findEmbeddedTemplate("phpfpm_pool.tmpl").value());
    auto text = parsed.value().render(runtimes::poolTemplateData(data));
    EXPECT_TRUE(text) << text.error().text();
    return text.value_or("");
}

inline runtimes::PhpfpmPoolData customerPool(const std::string& user,
                                             std::int64_t maxChildren = 3) {
    runtimes::PhpfpmPoolData data = runtimes::defaultPoolData();
    data.username = user;
    data.documentRoot = fmt::format("/var/www/customers/{}/public_html", user);
    data.phpVersion = "8.2";
    data.maxChildren = maxChildren;
    return data;
}

inline void writeSharedPool(const std::string& user, const runtimes::PhpfpmPoolData& data) {
    ASSERT_TRUE(fs::writeFileAtomic(sharedPoolPath(user), renderPool(data), 0640));
}

// Runs the customer's script `name` (ini.php unless named) through `socket` with cgi-fcgi, as
// nginx would pass it, as `runAs` when given; returns the JSON it printed (discarded when PHP did
// not answer).
inline Json runScript(const std::string& socket, const std::string& user,
                      const std::string& runAs = "", const std::string& name = "ini.php") {
    std::string script = fmt::format("/var/www/customers/{}/public_html/{}", user, name);
    std::vector<std::string> argv;
    if (!runAs.empty()) argv = {"runuser", "-u", runAs, "--"};
    for (const char* a : {"cgi-fcgi", "-bind", "-connect"}) argv.emplace_back(a);
    argv.push_back(socket);
    auto run =
        exec::run(argv, {.env = std::vector<std::string>{
                             "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "SCRIPT_FILENAME=" + script,
                             "REQUEST_METHOD=GET", "QUERY_STRING=", "GATEWAY_INTERFACE=CGI/1.1"}});
    if (!run || !run->ok()) return Json::value_t::discarded;
    size_t body = run->out.find("\r\n\r\n");
    return Json::parse(body == std::string::npos ? "" : run->out.substr(body + 4), nullptr, false);
}

inline pid_t pidIn(const std::string& pidFile) {
    auto text = fs::readFile(pidFile);
    return text ? std::atoi(text->c_str()) : -1;
}

// The parent process of `pid`, from /proc.
inline pid_t parentOf(pid_t pid) {
    auto status = fs::readFile(fmt::format("/proc/{}/status", pid));
    if (!status) return -1;
    size_t at = status->find("\nPPid:");
    return at == std::string::npos ? -1 : std::atoi(status->c_str() + at + 6);
}

}  // namespace tamrel::test
