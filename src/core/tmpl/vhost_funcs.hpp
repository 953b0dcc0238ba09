#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/tmpl/template.hpp"

namespace tamrel::tmpl {

// The listen lines of a TLS server block for `port`, indented by four spaces, without a final
// line end. nginx 1.25.1 and newer switch HTTP/2 on with its own "http2 on;" directive
// (`http2Directive`); older ones take "http2" as a parameter of the listen lines.
std::string http2ListenLines(std::string_view port, bool http2Directive);

// The function table of the nginx vhost templates: "http2listen" takes the port as a text and
// returns http2ListenLines for it. `usesHTTP2Directive` says which form the installed nginx
// understands; it is asked on each call, so a probe that runs at its first use runs only once a
// template needs it.
FuncMap vhostTemplateFuncs(std::function<bool()> usesHTTP2Directive);

}  // namespace tamrel::tmpl
