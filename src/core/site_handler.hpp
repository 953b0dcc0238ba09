#pragma once

#include <optional>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel {

namespace http {
class Context;
}

// The handler of the site routes, made once when the route table is built. It holds the agent
// configuration and the parsed templates the site routes render; a template file the binary
// does not carry leaves its field empty.
struct SiteHandler {
    const Config* cfg = nullptr;
    std::optional<tmpl::Template> nginxTmpl;
    std::optional<tmpl::Template> nginxProxyTmpl;
    std::optional<tmpl::Template> nginxRedirectTmpl;
    std::optional<tmpl::Template> apacheTmpl;
    std::optional<tmpl::Template> phpfpmTmpl;

    // POST /api/v1/sites: creates a hosting site (sites/site_create.cpp).
    void Create(http::Context& ctx) const;
};

// Parses the embedded templates; a template that does not parse is a broken build and fails.
Result<SiteHandler> newSiteHandler(const Config& cfg);

// The function table of the nginx vhost templates ("http2listen").
const tmpl::FuncMap& vhostTemplateFuncs();

}  // namespace tamrel
