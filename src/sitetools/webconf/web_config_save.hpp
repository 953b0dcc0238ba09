#pragma once

#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/webconf/web_config_files.hpp"

namespace tamrel::sitetools {

struct UpdateWebConfigRequest {
    std::string WorkerConnections;
    std::string ClientMaxBodySize;
    std::string Gzip;
    std::string ServerTokens;
    static constexpr auto fields() {
        using R = UpdateWebConfigRequest;
        return std::tuple{field("worker_connections", &R::WorkerConnections),
                          field("client_max_body_size", &R::ClientMaxBodySize),
                          field("gzip", &R::Gzip), field("server_tokens", &R::ServerTokens)};
    }
};

// Under the nginx.conf lock: takes the set directives over from nginx.conf, rewrites the globals
// file whole (buildGlobalsText), tests nginx and reloads the web server, as one change of nginx's
// files. The route has refused values that hold a directive breaker. Refusals: 500 "write config:
// <why>" when the lock, a capture or the write fails; 400 "nginx -t: <what nginx said>" when the
// test refuses the files, which are both put back as they were; 500 with the reload's error,
// the accepted files kept.
Outcome<> saveWebConfig(const Config& cfg, const UpdateWebConfigRequest& req,
                        const WebConfigFiles& files = {});

}  // namespace tamrel::sitetools
