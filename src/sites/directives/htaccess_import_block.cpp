/*
 * Rebuilds a directives text around a fenced block: the text is cut at the two markers, the line
 * feeds facing the cut are trimmed, and the parts are joined again with one blank line between
 * them. Repeated merges therefore don't pile up blank lines.
 */
#include "sites/directives/htaccess_import_block.hpp"

#include "core/text/trim_space.hpp"

namespace tamrel::sites {

namespace {

std::string_view withoutTrailingLineFeeds(std::string_view s) {
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

std::string_view withoutLeadingLineFeeds(std::string_view s) {
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    return s;
}

}  // namespace

std::string mergeHtaccessBlock(std::string_view current, std::string_view nginx) {
    const size_t start = current.find(htaccessImportStart);
    const size_t end = current.find(htaccessImportEnd);
    // Covers a text without a marker pair: all of it stays in front and the block lands at its
    // end.
    std::string_view before = withoutTrailingLineFeeds(current);
    std::string_view after;
    if (start != std::string_view::npos && end != std::string_view::npos && start < end) {
        before = withoutTrailingLineFeeds(current.substr(0, start));
        after = withoutLeadingLineFeeds(current.substr(end + htaccessImportEnd.size()));
    }
    // With "a;\n\n\n" as the current text and "b;" as the translation, the result is "a;", a blank
    // line, the start marker, "b;" and the end marker.
    std::string joined;
    if (!before.empty()) joined.append(before).append("\n\n");
    joined.append(htaccessImportStart).append("\n").append(nginx).append("\n");
    joined.append(htaccessImportEnd);
    if (!after.empty()) joined.append("\n\n").append(after);
    std::string merged(text::trimSpace(joined));
    merged += '\n';
    return merged;
}

}  // namespace tamrel::sites
