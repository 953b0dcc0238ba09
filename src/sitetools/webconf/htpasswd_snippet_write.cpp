#include "sitetools/webconf/htpasswd_snippet_write.hpp"

#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_change.hpp"

namespace tamrel::sitetools {

Result<void> writeHtpasswdSnippetValidated(const Config&, const std::string& snippetPath,
                                           std::string_view content) {
    const nginx::Change plan{
        .service = "htpasswd snippet",
        .reload = {.by = nginx::Reload::unit},
        .files = {snippetPath},
    };
    auto applied = nginx::applyChange(
        plan, writing([&] {
            return fs::writeFile(snippetPath, content, {.mode = 0644, .keepExisting = true});
        }));
    if (applied) return {};
    ServiceRefusal& refusal = applied.error();
    switch (refusal.step) {
        case ServiceRefusal::Step::check:
            return wrap("nginx validation failed (rolled back)", std::move(refusal.error));
        case ServiceRefusal::Step::reload:
            return std::unexpected(std::move(refusal.error));
        default:
            return wrap("write snippet", std::move(refusal.error));
    }
}

}  // namespace tamrel::sitetools
