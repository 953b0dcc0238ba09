/*
 * Finds the nginx vhost file of a domain and reads the site's settings back out of its text.
 * findNginxVhostForDomain goes by file name alone, "<user>-<domain>.conf"; parseVhostMeta takes
 * text, not a path, and walks it line by line, counting braces to know which server block it is
 * in.
 */
#include "certdns/certs/vhost_meta.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

std::string_view dropFinalSemicolon(std::string_view s) {
    if (s.ends_with(';')) s.remove_suffix(1);
    return s;
}

}  // namespace

Result<std::string> findNginxVhostForDomain(const Config& cfg, std::string_view domain) {
    const std::string suffix = fmt::format("-{}.conf", domain);
    std::vector<std::string> names;
    std::error_code ec;
    const std::string& dir = nginx::siteVhostDir(cfg);
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return failf("read sites-enabled: {}", ec.message());
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return failf("read sites-enabled: {}", ec.message());
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the same file win whenever several match.
    std::ranges::sort(names);
    for (const std::string& name : names) {
        // For "a.de" the suffix is "-a.de.conf", so "web1-a.de.conf" leaves "web1" to test as the
        // username. A name that is nothing but the suffix has no user and is skipped.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string_view user = std::string_view(name).substr(0, name.size() - suffix.size());
        if (patterns::matches(patterns::customerUsernamePattern(), user)) {
            return dir + "/" + name;
        }
    }
    return failf("no vhost found for domain {}", domain);
}

VhostMeta parseVhostMeta(std::string_view text) {
    VhostMeta meta;
    int depth = 0;
    int block = -1;      // index of the current server block
    int rootBlock = -1;  // the block the document root came from
    std::vector<std::pair<int, std::string>> rules;
    for (std::string_view raw : text::splitOn(text, '\n')) {
        const std::string_view line = text::trimSpace(raw);
        if (line.starts_with('#')) continue;
        // "server_name" does not count, as what follows "server" must start with a brace.
        if (depth == 0 && line.starts_with("server") &&
            text::trimSpace(line.substr(6)).starts_with('{')) {
            ++block;
        }
        // Depth 1 is the server block itself, so root and access rules inside a location are left
        // out.
        if (depth == 1 && block >= 0) {
            if (meta.documentRoot.empty() && line.starts_with("root ")) {
                meta.documentRoot = dropFinalSemicolon(line.substr(5));
                rootBlock = block;
            } else if (line.starts_with("allow ") || line.starts_with("deny ")) {
                // Kept with their block's index, since a rule may stand before the root line that
                // decides which block counts.
                rules.emplace_back(block, std::string(dropFinalSemicolon(line)));
            }
        }
        if (line.starts_with("fastcgi_pass unix:")) {
            const std::string_view socket = dropFinalSemicolon(line.substr(18));
            const std::string_view file = socket.substr(socket.rfind('/') + 1);
            meta.phpSocket = file;
            std::string_view stem = file;
            if (stem.ends_with(".sock")) stem.remove_suffix(5);
            // "/run/php/php8.2-fpm-web1.sock" gives the socket "php8.2-fpm-web1.sock" and the
            // username "web1".
            if (size_t at = stem.find("-fpm-"); at != std::string_view::npos) {
                meta.username = stem.substr(at + 5);
            }
        }
        // Counted after the line is examined, so an opening line is still seen at the outer depth.
        depth += static_cast<int>(std::ranges::count(line, '{'));
        depth -= static_cast<int>(std::ranges::count(line, '}'));
        depth = std::max(depth, 0);
    }
    for (auto& [ruleBlock, rule] : rules) {
        // Without a root line rootBlock stays -1, which no rule carries, so no rules are returned.
        if (ruleBlock == rootBlock) meta.accessRules.push_back(std::move(rule));
    }
    return meta;
}

}  // namespace tamrel::certdns
