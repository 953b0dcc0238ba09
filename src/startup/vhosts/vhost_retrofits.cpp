#include "startup/vhosts/vhost_retrofits.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "startup/vhosts/vhost_files.hpp"

namespace tamrel::startup {

namespace {

struct TextRetrofit {
    std::string_view marker;  // the file holds the retrofit already
    std::string_view anchor;  // start of the lines the block goes before
    std::string_view block;
    std::string_view writeFailure;
};

constexpr TextRetrofit wordPressDenyRules{
    .marker = "wp-admin/includes",
    .anchor = "    location ~ \\.php$ {",
    .block =
        "    location ~* ^/wp-admin/includes/.*\\.php$ { deny all; }\n"
        "    location ~* ^/wp-includes/.*\\.php$ { deny all; }\n"
        "    location ~* /wp-content/themes/[^/]+/patterns/.*\\.php$ { deny all; }\n"
        "\n",
    .writeFailure = "hardening: failed to patch vhost for wp-admin/includes deny rules",
};

constexpr TextRetrofit wellKnownLocation{
    .marker = "location ^~ /.well-known/ {",
    .anchor = "    location ~ /\\. {",
    .block =
        "    location ^~ /.well-known/ {\n"
        "        try_files $uri =404;\n"
        "    }\n"
        "\n",
    .writeFailure = "hardening: failed to patch vhost for /.well-known/ location",
};

// `text` with the block before every anchor line; empty when no line starts with the anchor.
std::string withBlockBeforeAnchors(std::string_view text, const TextRetrofit& retrofit) {
    std::string out;
    bool anchored = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(0, end);
        if (line.starts_with(retrofit.anchor)) {
            out += retrofit.block;
            anchored = true;
        }
        out += line;
        text.remove_prefix(end);
    }
    return anchored ? out : std::string();
}

// The edits that give every vhost of `vhostDir` the retrofit's block, where it is missing.
std::vector<nginx::FileEdit> retrofitEdits(const std::string& vhostDir,
                                           const TextRetrofit& retrofit) {
    std::vector<nginx::FileEdit> edits;
    for (const std::string& path : vhostFiles(vhostDir)) {
        auto text = fs::readFile(path);
        if (!text || text->find(retrofit.marker) != std::string::npos) continue;
        std::string updated = withBlockBeforeAnchors(*text, retrofit);
        if (updated.empty()) continue;
        edits.push_back({.path = path, .text = std::move(updated)});
    }
    return edits;
}

// Writes the retrofit into the vhosts of nginx's enabled directory, tests nginx with all of
// them and reloads it, or puts every one of them back when the test fails. `label` names the
// retrofit in the log.
void applyRetrofit(const TextRetrofit& retrofit, std::string_view label) {
    auto applied = nginx::applyFileEdits(
        retrofitEdits(nginx::sitesEnabledDir(), retrofit),
        [&](const std::string& path, const Error& error) {
            logWarn(retrofit.writeFailure, {{"file", path}, {"error", error}});
        });
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        if (refusal.step != ServiceRefusal::Step::check) {
            logWarn(retrofit.writeFailure, {{"error", refusal.error}});
            return;
        }
        logError(
            fmt::format("hardening: {} retrofit produced an invalid nginx config, rolling back",
                        label),
            {{"error", *refusal.error.cause()}, {"nginx_output", refusal.said}});
        return;
    }
    if (applied->written.empty()) return;
    if (applied->failedReload) {
        logWarn(fmt::format("hardening: nginx reload after {} retrofit failed", label),
                {{"error", applied->failedReload->error}});
        return;
    }
    logInfo(fmt::format("hardening: applied {} to existing vhosts", label),
            {{"count", applied->written.size()}});
}

}  // namespace

void retrofitWordPressPHPDenyRules() {
    applyRetrofit(wordPressDenyRules, "wp-admin/includes + wp-includes deny rules");
}

void retrofitWellKnownLocation() {
    applyRetrofit(wellKnownLocation, "/.well-known/ RFC 8615 location");
}

}  // namespace tamrel::startup
