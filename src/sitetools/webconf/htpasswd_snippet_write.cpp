/*
 * Writes a protection snippet as one nginx change and turns a refusal into an error with context.
 */
#include "sitetools/webconf/htpasswd_snippet_write.hpp"

#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/refusal_answer.hpp"

namespace tamrel::sitetools {

Result<void> writeHtpasswdSnippetValidated(const Config&, const std::string& snippetPath,
                                           std::string_view content) {
    // Listing the snippet under `files` is what lets the change put it back; a further file
    // written below would have to be listed too.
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
    // The reload step gets no context, so its error goes out as it is.
    return errorFor(applied.error(),
                    {.write = {.context = "write snippet"},
                     .check = {.context = "nginx validation failed (rolled back)"}});
}

}  // namespace tamrel::sitetools
