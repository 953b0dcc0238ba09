/*
 * Renders the embedded mail templates by file name. The first render parses all of them into a map
 * that lives until the program ends, and later renders only look up their template there.
 * Templates can pull in others through the include function, which calls back into
 * renderMailTemplate, so included parts come from the same map and report errors in the same form.
 */
#include "mailsvc/webmail/mail_templates.hpp"

#include <map>
#include <span>

#include "core/tmpl/embedded.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::mailsvc {

namespace {

// Receives the template's arguments as pointers: the file name, which has to be a string, and the
// data, which is passed on unchanged. An error of the inner render becomes the error of this call.
Result<Json> includeTemplate(std::span<const Json* const> args) {
    if (args.size() != 2 || !args[0]->is_string()) {
        return fail("include wants a template file name and its data");
    }
    auto text = renderMailTemplate(args[0]->get_ref<const std::string&>(), *args[1]);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
}

using ParsedTemplates = std::map<std::string, Result<tmpl::Template>, std::less<>>;

// Every embedded mail template, parsed when the first is rendered. A parse error stays with its
// template and fails each of its renders.
const ParsedTemplates& mailTemplates() {
    // A function-local static is initialised once, even when several threads render first at the
    // same time.
    static const ParsedTemplates parsed = [] {
        const tmpl::FuncMap funcs{{"include", includeTemplate}};
        ParsedTemplates all;
        for (const tmpl::EmbeddedTemplate& entry : tmpl::embeddedTemplates()) {
            if (!entry.name.starts_with("mail_")) continue;
            all.emplace(std::string(entry.name),
                        tmpl::Template::parse(entry.name, entry.text, funcs));
        }
        return all;
    }();
    return parsed;
}

}  // namespace

Result<std::string> renderMailTemplate(std::string_view file, const Json& data) {
    const ParsedTemplates& all = mailTemplates();
    // The map's std::less<> lets find take the string_view without building a string.
    auto found = all.find(file);
    if (found == all.end()) return failf("render {}: the template is not built in", file);
    if (!found->second) return wrapf(found->second.error(), "render {}: {}", file);
    auto text = found->second->render(data);
    if (!text) return wrapf(text.error(), "render {}: {}", file);
    return text;
}

}  // namespace tamrel::mailsvc
