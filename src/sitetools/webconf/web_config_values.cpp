/*
 * Reads both nginx files whole and picks each directive out of their text; a failed read becomes
 * an empty string, so a missing file is no error here.
 */
#include "sitetools/webconf/web_config_values.hpp"

#include "core/fs/read_file.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

WebConfigValues readWebConfig(const WebConfigFiles& files) {
    const std::string main = fs::readFile(files.mainConf).value_or(std::string());
    const std::string globals = fs::readFile(files.globalsConf).value_or(std::string());
    // The line break keeps the last line of an nginx.conf without a final newline from running
    // into the first line of the globals text.
    const std::string joined = main + "\n" + globals;
    return {.workerProcesses = extractNginxDirective(main, "worker_processes"),
            .workerConnections = extractNginxDirective(joined, "worker_connections"),
            .clientMaxBodySize = extractNginxDirective(joined, "client_max_body_size"),
            .gzip = extractNginxDirective(joined, "gzip"),
            .serverTokens = extractNginxDirective(joined, "server_tokens"),
            .sslProtocols = extractNginxDirective(joined, "ssl_protocols")};
}

}  // namespace tamrel::sitetools
