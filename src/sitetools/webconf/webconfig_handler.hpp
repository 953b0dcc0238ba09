#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The server-wide nginx settings the panel edits: body limit, compression and server tokens, in
// the globals file (nginx_globals.hpp).
struct WebConfigHandler {
    const Config* cfg = nullptr;

    // GET /api/v1/web/config: worker_processes from nginx.conf; worker_connections,
    // client_max_body_size, gzip, server_tokens and ssl_protocols from nginx.conf and the globals
    // file, the globals file winning. Unset directives read as "". Never fails.
    void Get(http::Context& ctx) const;
    // PUT /api/v1/web/config: refuses values that could end or nest a directive (400), takes the
    // set directives over from nginx.conf, rewrites the globals file whole and tests nginx; a
    // refused file is put back as it was (400), and so is a nginx.conf the take-over changed.
    // Then reloads nginx. nginx.conf and the globals file change under the nginx.conf lock
    // (web_config_save.hpp).
    void Update(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
