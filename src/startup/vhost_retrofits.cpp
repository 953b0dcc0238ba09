/*
 * Adds missing location blocks to existing vhosts by editing their text. patchVhosts goes through
 * a directory, skips files that already hold the marker, and writes the others with the block set
 * before each anchor line. The changed files come back with their old bytes, and
 * applyPatchedVhosts tests them all at once and either reloads nginx or restores the whole batch.
 * The patch functions neither test nor reload, so their result has to be passed on.
 */
#include "startup/vhost_retrofits.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::startup {

namespace {

struct TextRetrofit {
    std::string_view marker;  // the file holds the retrofit already
    std::string_view anchor;  // start of the lines the block goes before
    std::string_view block;
    std::string_view writeFailure;
};

// The marker is part of the block, so a patched file is skipped on the next run. The position
// matters: nginx takes the first regex location that matches, so the deny rules must stand before
// the general PHP one.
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

// The "^~" prefix makes nginx skip the regex locations, so a request for /.well-known/x no longer
// reaches the dot-file location that serves as the anchor.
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
        // Each line keeps its newline, and a last line without one is taken up to the end, so the
        // rest of the text is copied byte for byte.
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

std::vector<patchedVhostFile> patchVhosts(const std::string& vhostDir,
                                          const TextRetrofit& retrofit) {
    std::vector<patchedVhostFile> patched;
    for (const std::string& path : vhostFiles(vhostDir)) {
        auto text = fs::readFile(path);
        if (!text || text->find(retrofit.marker) != std::string::npos) continue;
        std::string updated = withBlockBeforeAnchors(*text, retrofit);
        if (updated.empty()) continue;
        // The old text is moved into the rollback record, which is possible only because `updated`
        // is already a separate string.
        auto written = rewriteVhost(path, std::move(*text), updated);
        if (!written) {
            logWarn(retrofit.writeFailure, {{"file", path}, {"error", written.error()}});
            continue;
        }
        patched.push_back(std::move(*written));
    }
    return patched;
}

}  // namespace

std::vector<patchedVhostFile> patchWordPressPHPDenyRules(const std::string& vhostDir) {
    return patchVhosts(vhostDir, wordPressDenyRules);
}

std::vector<patchedVhostFile> patchWellKnownLocation(const std::string& vhostDir) {
    return patchVhosts(vhostDir, wellKnownLocation);
}

void applyPatchedVhosts(const std::vector<patchedVhostFile>& files, std::string_view label) {
    if (files.empty()) return;
    exec::CheckedRun tested = runNginxTest();
    if (!tested.ok()) {
        logError(
            fmt::format("hardening: {} retrofit produced an invalid nginx config, rolling back",
                        label),
            {{"error", *tested.failure}, {"nginx_output", tested.said()}});
        // One bad vhost undoes the whole batch, because nginx tests the configuration as a whole.
        restoreVhosts(files);
        return;
    }
    if (exec::CheckedRun reloaded = systemd::reload("nginx"); !reloaded.ok()) {
        logWarn(fmt::format("hardening: nginx reload after {} retrofit failed", label),
                {{"error", reloaded.error()}});
        // The files stay patched, as they passed the test, and take effect at the next successful
        // reload. A later run finds the marker and does not patch them again.
        return;
    }
    logInfo(fmt::format("hardening: applied {} to existing vhosts", label),
            {{"count", files.size()}});
}

void retrofitWordPressPHPDenyRules() {
    applyPatchedVhosts(patchWordPressPHPDenyRules(nginx::sitesEnabledDir()),
                       "wp-admin/includes + wp-includes deny rules");
}

void retrofitWellKnownLocation() {
    applyPatchedVhosts(patchWellKnownLocation(nginx::sitesEnabledDir()),
                       "/.well-known/ RFC 8615 location");
}

}  // namespace tamrel::startup
