#include "sitetools/webconf/errordoc_lines.hpp"

#include <fmt/format.h>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "sitetools/webconf/directive_text.hpp"

namespace tamrel::sitetools {

std::string errorDocSnippetPath(std::string_view user) {
    return fmt::format("/etc/nginx/errordocs.d/{}.conf", user);
}

bool validDocumentPath(std::string_view path) {
    return path.starts_with('/') && !holdsDirectiveBreaker(path);
}

std::string rewriteErrorDocLines(std::string_view content, int code,
                                 std::optional<std::string_view> documentPath) {
    const std::string ownPrefix = fmt::format("error_page {} ", code);
    std::string result;
    for (std::string_view line : text::splitOn(content, '\n')) {
        std::string_view trimmed = text::trimSpace(line);
        if (trimmed.empty() || trimmed.starts_with(ownPrefix)) continue;
        result.append(line).push_back('\n');
    }
    if (documentPath) result += fmt::format("error_page {} {};\n", code, *documentPath);
    if (result.empty()) result = "\n";
    return result;
}

}  // namespace tamrel::sitetools
