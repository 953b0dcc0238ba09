/*
 * Looks up an embedded template by its exact name, scanning in order until one matches.
 */
#include "core/tmpl/embedded.hpp"

namespace tamrel::tmpl {

std::optional<std::string_view> findEmbeddedTemplate(std::string_view name) {
    for (const EmbeddedTemplate& entry : embeddedTemplates()) {
        if (entry.name == name) return entry.text;
    }
    return std::nullopt;
}

}  // namespace tamrel::tmpl
