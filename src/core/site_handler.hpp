#pragma once

#include <optional>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel {

// What every route of the site handler shares, whichever subsystem answers it: the agent
// configuration and the parsed templates the routes render, made once when the route table is
// built. A template file the binary does not carry leaves its field empty. The route methods are
// declared by the subsystems that answer them (sites/site_handler.hpp, …).
struct SiteHandlerState {
    const Config* cfg = nullptr;
    std::optional<tmpl::Template> nginxTmpl;
    std::optional<tmpl::Template> nginxProxyTmpl;
    std::optional<tmpl::Template> nginxRedirectTmpl;
    std::optional<tmpl::Template> apacheTmpl;
    std::optional<tmpl::Template> phpfpmTmpl;
    // The HTTPS block a site vhost gets with the customer's own certificate.
    std::optional<tmpl::Template> customSSLTmpl;
};

// Parses the embedded templates; a template that does not parse is a broken build and fails.
Result<SiteHandlerState> newSiteHandler(const Config& cfg);

// The function table of the nginx vhost templates ("http2listen").
const tmpl::FuncMap& vhostTemplateFuncs();

}  // namespace tamrel
