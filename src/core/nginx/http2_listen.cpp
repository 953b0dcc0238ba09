/*
 * Passes the probed nginx's listen syntax on to the template function that writes the lines.
 */
#include "core/nginx/http2_listen.hpp"

#include "core/nginx/nginx_probes.hpp"
#include "core/tmpl/vhost_funcs.hpp"

namespace tamrel::nginx {

std::string http2ListenBlock(std::string_view port) {
    return tmpl::http2ListenLines(port, usesHTTP2Directive());
}

}  // namespace tamrel::nginx
