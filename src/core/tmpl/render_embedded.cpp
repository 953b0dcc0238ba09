/*
 * Finds a template text in the binary, parses it and renders it in one call. Nothing is kept
 * between calls, so each one parses again, and the first failing step ends it.
 */
#include "core/tmpl/render_embedded.hpp"

#include "core/tmpl/embedded.hpp"

namespace tamrel::tmpl {

Result<std::string> renderEmbeddedTemplate(std::string_view file, const Json& data,
                                           const FuncMap& funcs) {
    auto text = findEmbeddedTemplate(file);
    if (!text) return failf("render {}: the template is not built in", file);
    auto parsed = Template::parse(file, *text, funcs);
    if (!parsed) return wrapf(parsed.error(), "render {}: {}", file);
    auto rendered = parsed->render(data);
    if (!rendered) return wrapf(rendered.error(), "render {}: {}", file);
    return rendered;
}

}  // namespace tamrel::tmpl
