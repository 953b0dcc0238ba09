/*
 * Renders the whole text in memory before it opens the target for writing, and adds the path to
 * the error of whichever step failed.
 */
#include "core/tmpl/write_template.hpp"

#include "core/fs/write_file.hpp"

namespace tamrel::tmpl {

Result<void> writeTemplate(const tmpl::Template& tmpl, const std::string& path, const Json& data) {
    auto rendered = tmpl.render(data);
    if (!rendered) return wrapf(rendered.error(), "render template to {}: {}", path);
    if (auto ok = fs::writeFile(path, *rendered, {.mode = 0640, .keepExisting = true}); !ok) {
        return wrapf(ok.error(), "write file {}: {}", path);
    }
    return {};
}

}  // namespace tamrel::tmpl
