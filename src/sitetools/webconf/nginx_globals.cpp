#include "sitetools/webconf/nginx_globals.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view compressedTypes =
    "gzip_types text/plain text/css application/json application/javascript text/xml "
    "application/xml application/xml+rss text/javascript image/svg+xml;\n"
    "gzip_vary on;\n"
    "gzip_min_length 1024;\n";

}  // namespace

std::string seedGlobalsText() {
    return std::string(
               "# Managed by tamrel Sitedesk — created automatically on first start.\n"
               "# Debian's nginx.conf sets \"gzip on;\" but leaves gzip_types commented out, in\n"
               "# which case nginx compresses text/html only. Without this file CSS, JS and\n"
               "# JSON are served uncompressed. Overwritten whenever the Web-Server settings\n"
               "# are saved in the panel.\n"
               "gzip on;\n") +
           std::string(compressedTypes);
}

std::string buildGlobalsText(const WebGlobals& values) {
    std::string text = "# Managed by tamrel Sitedesk — do not edit manually.\n";
    if (!values.workerConnections.empty()) {
        text += "# Note: worker_connections must be inside events block in nginx.conf\n";
    }
    if (!values.clientMaxBodySize.empty()) {
        text += fmt::format("client_max_body_size {};\n", values.clientMaxBodySize);
    }
    if (!values.gzip.empty()) {
        text += fmt::format("gzip {};\n", values.gzip);
        if (text::equalsIgnoreCase(values.gzip, "on")) text += compressedTypes;
    }
    if (!values.serverTokens.empty()) {
        text += fmt::format("server_tokens {};\n", values.serverTokens);
    }
    return text;
}

std::string extractNginxDirective(std::string_view text, std::string_view name) {
    // Match over the whole text from a start offset, so that "^" still means a line start.
    const RE2& directive = patterns::nginxDirectivePattern();
    const re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match[3];
    std::string last;
    size_t pos = 0;
    while (pos <= input.size() &&
           directive.Match(input, pos, input.size(), RE2::UNANCHORED, match, 3)) {
        size_t end = static_cast<size_t>(match[0].data() - input.data()) + match[0].size();
        pos = std::max(end, pos + 1);
        if (match[1] == re2::StringPiece(name.data(), name.size())) last = std::string(match[2]);
    }
    return last;
}

TakenOver commentOutStockDirectives(std::string_view text, const std::vector<std::string>& names) {
    TakenOver result{std::string(text), {}};
    for (const std::string& name : names) {
        // Group 1 the indentation, group 2 the value; "#" before the name or a longer name
        // (gzip_types for gzip) does not match.
        const RE2 stock("(?m)^(\\s*)" + RE2::QuoteMeta(name) + "\\s+([^;\\n]*);");
        const std::string rewrite = fmt::format(
            "\\1# {} \\2;  # disabled by tamrel — managed in conf.d/tamrel-globals.conf", name);
        if (RE2::GlobalReplace(&result.text, stock, rewrite) > 0) result.names.push_back(name);
    }
    return result;
}

}  // namespace tamrel::sitetools
