/*
 * Names and edits a customer's error_page lines as plain text, without touching a file. Callers
 * read the snippet, pass it through rewriteErrorDocLines and write the result; the document path
 * must have passed validDocumentPath, since it is inserted unescaped.
 */
#include "sitetools/webconf/errordoc_lines.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text/config_value.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sitetools {

std::string errorDocSnippetPath(std::string_view user, std::string_view dir) {
    return fmt::format("{}/{}.conf", dir, user);
}

bool validDocumentPath(std::string_view path) {
    return path.starts_with('/') &&
           text::checkConfigValue("path", path, text::ConfigSyntax::nginx, text::ValueForm::text);
}

std::string rewriteErrorDocLines(std::string_view content, int code,
                                 std::optional<std::string_view> documentPath) {
    // The space at the end closes the code. For 404, "  error_page 404 /a.html;" is dropped and
    // "error_page 500 /a.html;" stays.
    const std::string ownPrefix = fmt::format("error_page {} ", code);
    std::vector<std::string_view> kept;
    for (std::string_view line : text::splitOn(content, '\n')) {
        std::string_view trimmed = text::trimSpace(line);
        if (!trimmed.empty() && !trimmed.starts_with(ownPrefix)) kept.push_back(line);
    }
    // Needs a name of its own because `kept` holds only views, which must stay valid until the
    // join.
    const std::string added =
        documentPath ? fmt::format("error_page {} {};", code, *documentPath) : std::string();
    if (documentPath) kept.push_back(added);
    return fmt::format("{}\n", fmt::join(kept, "\n"));
}

}  // namespace tamrel::sitetools
