/*
 * Parses the templates that the site routes share into one state object. A table pairs each
 * embedded file with its functions, its error context and the field it fills, and a single loop
 * works through it. A missing file leaves its field empty, while a parse error ends the whole
 * setup.
 */
#include "core/site_handler.hpp"

#include "core/nginx/nginx_probes.hpp"
#include "core/tmpl/embedded.hpp"
#include "core/tmpl/vhost_funcs.hpp"

namespace tamrel {

namespace {

// Parses the embedded file `file` when the binary carries it.
Result<std::optional<tmpl::Template>> parseEmbedded(std::string_view file,
                                                    const tmpl::FuncMap& funcs,
                                                    std::string_view context) {
    auto text = tmpl::findEmbeddedTemplate(file);
    // Absence is a success with an empty optional, which keeps it apart from a template that is
    // present but broken.
    if (!text) return std::nullopt;
    auto parsed = tmpl::Template::parse(file, *text, funcs);
    if (!parsed) return wrap(context, parsed.error());
    return std::optional<tmpl::Template>(std::move(*parsed));
}

}  // namespace

const tmpl::FuncMap& vhostTemplateFuncs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const tmpl::FuncMap funcs = tmpl::vhostTemplateFuncs(nginx::usesHTTP2Directive);
    return funcs;
}

Result<SiteHandlerState> newSiteHandler(const Config& cfg) {
    static const tmpl::FuncMap none;
    struct Step {
        const char* file;
        const tmpl::FuncMap& funcs;
        const char* context;
        // A pointer to member lets the loop assign to a different field for each row.
        std::optional<tmpl::Template> SiteHandlerState::*field;
    };
    const Step steps[] = {
        {"nginx_vhost.tmpl", vhostTemplateFuncs(), "parse nginx vhost template",
         &SiteHandlerState::nginxTmpl},
        {"nginx_proxy_vhost.tmpl", vhostTemplateFuncs(), "parse nginx proxy vhost template",
         &SiteHandlerState::nginxProxyTmpl},
        {"apache_vhost.tmpl", none, "parse apache vhost template", &SiteHandlerState::apacheTmpl},
        {"phpfpm_pool.tmpl", none, "parse phpfpm pool template", &SiteHandlerState::phpfpmTmpl},
        {"nginx_redirect.tmpl", vhostTemplateFuncs(), "parse nginx redirect template",
         &SiteHandlerState::nginxRedirectTmpl},
        {"nginx_custom_ssl.tmpl", vhostTemplateFuncs(), "parse custom ssl template",
         &SiteHandlerState::customSSLTmpl},
    };
    // Only the address of the configuration is kept, so `cfg` must outlive the returned state and
    // its copies.
    SiteHandlerState handler{.cfg = &cfg};
    for (const Step& step : steps) {
        auto parsed = parseEmbedded(step.file, step.funcs, step.context);
        if (!parsed) return std::unexpected(parsed.error());
        handler.*step.field = std::move(*parsed);
    }
    return handler;
}

}  // namespace tamrel
