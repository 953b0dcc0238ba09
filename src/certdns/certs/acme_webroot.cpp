#include "certdns/certs/acme_webroot.hpp"

#include <filesystem>

#include <re2/re2.h>

#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

const RE2& serverStartPattern() {
    static const patterns::FixedPattern pattern(R"((?m)^\s*server\s*\{)");
    return pattern;
}

const RE2& serverNameLinePattern() {
    static const patterns::FixedPattern pattern(R"((?m)^\s*server_name\s+([^;]+);)");
    return pattern;
}

const RE2& rootLinePattern() {
    static const patterns::FixedPattern pattern(R"((?m)^\s*root\s+([^;]+);)");
    return pattern;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::vector<std::string_view> splitNginxServerBlocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    std::string_view rest = text;
    re2::StringPiece whole;
    while (serverStartPattern().Match(rest, 0, rest.size(), RE2::UNANCHORED, &whole, 1)) {
        const size_t start = static_cast<size_t>(whole.data() - rest.data());
        size_t pos = start + whole.size() - 1;  // the opening brace
        int depth = 0;
        bool comment = false;
        size_t close = std::string_view::npos;
        for (; pos < rest.size(); ++pos) {
            const char c = rest[pos];
            if (comment) {
                if (c == '\n') comment = false;
                continue;
            }
            if (c == '#') {
                comment = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (depth == 1) {
                    close = pos;
                    break;
                }
                --depth;
            }
        }
        if (close == std::string_view::npos) break;
        blocks.push_back(rest.substr(start, close + 1 - start));
        rest.remove_prefix(close + 1);
    }
    return blocks;
}

bool nginxServerBlockMatchesDomain(std::string_view block, std::string_view domain) {
    re2::StringPiece input(block.data(), block.size());
    re2::StringPiece names;
    while (RE2::FindAndConsume(&input, serverNameLinePattern(), &names)) {
        for (std::string_view name :
             text::splitFields(std::string_view(names.data(), names.size()), " \t\n\r\v\f")) {
            if (name == domain) return true;
        }
    }
    return false;
}

std::string nginxTopLevelRoot(std::string_view block) {
    re2::StringPiece root;
    if (!RE2::PartialMatch(block, rootLinePattern(), &root)) return {};
    return std::string(text::trimSpace(std::string_view(root.data(), root.size())));
}

std::string findNginxRootForDomain(std::string_view domain) {
    for (const std::string& path : fs::globPaths("/etc/nginx/sites-enabled/*.conf")) {
        auto text = fs::readFile(path);
        if (!text) continue;
        for (std::string_view block : splitNginxServerBlocks(*text)) {
            if (!nginxServerBlockMatchesDomain(block, domain)) continue;
            std::string root = nginxTopLevelRoot(block);
            if (!root.empty()) return root;
        }
    }
    return {};
}

std::string pickACMEWebroot(std::string_view domain) {
    if (isDirectory(acmeWebroot)) return acmeWebroot;
    if (!domain.empty()) {
        std::string root = findNginxRootForDomain(domain);
        if (!root.empty()) return root;
    }
    auto homes = fs::globPaths("/var/www/customers/*/public_html");
    if (!homes.empty()) return homes.front();
    return "/var/www/html";
}

}  // namespace tamrel::certdns
