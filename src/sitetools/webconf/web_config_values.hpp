#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "sitetools/webconf/web_config_files.hpp"

namespace tamrel::sitetools {

// The server-wide nginx settings as their route answers them; unset directives read as "".
struct WebConfigValues {
    std::string workerProcesses;
    std::string workerConnections;
    std::string clientMaxBodySize;
    std::string gzip;
    std::string serverTokens;
    std::string sslProtocols;
    static constexpr auto fields() {
        using R = WebConfigValues;
        return std::tuple{field("worker_processes", &R::workerProcesses),
                          field("worker_connections", &R::workerConnections),
                          field("client_max_body_size", &R::clientMaxBodySize),
                          field("gzip", &R::gzip),
                          field("server_tokens", &R::serverTokens),
                          field("ssl_protocols", &R::sslProtocols)};
    }
};

// worker_processes from nginx.conf; the others from nginx.conf and the globals file, the globals
// file winning. A file that cannot be read counts as empty.
WebConfigValues readWebConfig(const WebConfigFiles& files = {});

}  // namespace tamrel::sitetools
