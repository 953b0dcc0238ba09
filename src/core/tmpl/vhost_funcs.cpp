/*
 * Supplies the nginx listen lines for TLS to the vhost templates, in the form the probe asks for.
 */
#include "core/tmpl/vhost_funcs.hpp"

#include <fmt/format.h>

namespace tamrel::tmpl {

std::string http2ListenLines(std::string_view port, bool http2Directive) {
    if (http2Directive) {
        return fmt::format("    listen {0} ssl;\n    listen [::]:{0} ssl;\n    http2 on;", port);
    }
    return fmt::format("    listen {0} ssl http2;\n    listen [::]:{0} ssl http2;", port);
}

FuncMap vhostTemplateFuncs(std::function<bool()> usesHTTP2Directive) {
    FuncMap funcs;
    funcs.emplace(
        "http2listen",
        [probe = std::move(usesHTTP2Directive)](std::span<const Json* const> args) -> Result<Json> {
            // The count is tested first, as args[0] exists only when an argument was passed. A
            // port given as a JSON number is refused; it must be text such as "443".
            if (args.size() != 1 || !args[0]->is_string()) {
                return fail("want one text argument, the port");
            }
            return http2ListenLines(args[0]->get_ref<const std::string&>(), probe());
        });
    return funcs;
}

}  // namespace tamrel::tmpl
