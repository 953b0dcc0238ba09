/*
 * Reads the certificate and key paths out of the TLS drop-in in place, under its current or a
 * legacy name, and renders them again in the installed Dovecot's syntax. The extractors accept
 * both the old and the new setting names, so the source may be written for either version. Writing
 * the new file and removing the legacy ones form one Dovecot change, so a refused result brings
 * back the whole earlier set.
 */
#include "startup/mail/dovecot_ssl_migration.hpp"

#include <unistd.h>

#include <cstdio>

#include "certdns/server/mail_ssl.hpp"
#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::startup {

namespace {

// The value of the first line of `text` that sets `newName`, else `oldName` (one "<" dropped).
std::string dovecotPathSetting(std::string_view text, std::string_view newName,
                               std::string_view oldName) {
    // Takes one line off the front of the text per round; a last line without a newline leaves the
    // text empty and ends the loop. Commented-out settings match neither name, since their trimmed
    // line begins with "#".
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text::trimSpace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view value = text::trimSpace(line.substr(equals + 1));
        if (line.starts_with(newName)) return std::string(value);
        if (line.starts_with(oldName)) {
            // In the 2.3 syntax "<" means "read from this file": "ssl_cert = </etc/ssl/a.pem"
            // gives "/etc/ssl/a.pem".
            if (value.starts_with('<')) value.remove_prefix(1);
            return std::string(value);
        }
    }
    return {};
}

}  // namespace

std::string extractDovecotCertPath(std::string_view text) {
    return dovecotPathSetting(text, "ssl_server_cert_file", "ssl_cert");
}

std::string extractDovecotKeyPath(std::string_view text) {
    return dovecotPathSetting(text, "ssl_server_key_file", "ssl_key");
}

void migrateDovecotSSLConfig() {
    const std::string current = dovecot::serverCertConf();
    std::string source = current;
    // A file under the current name wins; legacy files are looked at only when it does not exist.
    if (!fs::fileExists(source)) {
        source.clear();
        // The legacy names, newest first.
        for (const char* legacy :
             {certdns::legacyDovecotSSLSnippets[0], certdns::legacyDovecotSSLSnippets[1]}) {
            // The first legacy file found supplies the paths. Another one is not read, yet the
            // change below removes it too.
            if (fs::fileExists(legacy)) {
                source = legacy;
                break;
            }
        }
        if (source.empty()) return;
    }
    const bool legacySource = source != current;
    auto text = fs::readFile(source);
    if (!text) {
        logWarn("migrateDovecotSSLConfig: read failed",
                {{"path", source}, {"error", text.error()}});
        return;
    }
    const std::string cert = extractDovecotCertPath(*text);
    const std::string key = extractDovecotKeyPath(*text);
    // Both paths are needed: a drop-in with only one of them is never rendered again.
    if (cert.empty() || key.empty()) {
        // Nothing to render from: a legacy file only moves to the name that takes effect.
        if (legacySource) (void)::rename(source.c_str(), current.c_str());
        return;
    }
    const dovecot::Version version = dovecot::detectVersion();
    // The text depends on the installed version, so a file already under the current name is
    // rewritten after an upgrade from 2.3 to 2.4.
    const std::string rendered = certdns::dovecotSSLSnippetText(cert, key, version);
    // A legacy source goes on even when its text is already right, because it still has to move to
    // the current name.
    if (!legacySource && *text == rendered) return;

    dovecot::Change plan{
        // A Dovecot stopped at this point of the start must not undo the migration.
        .takeUp = {.by = TakeUp::reload, .keepOnFailure = true},
        // Each file the migration writes or removes must be readable, or it could not be put back.
        .files = {current},
        .checkRefusalLog =
            "migrateDovecotSSLConfig: dovecot config invalid after migration — reverting"};
    // Legacy files join the plan only when the callback will remove them.
    if (legacySource) {
        for (const char* legacy : certdns::legacyDovecotSSLSnippets)
            plan.files.emplace_back(legacy);
    }
    auto migrated = dovecot::applyChange(plan, [&]() -> Result<ChangeMade> {
        // The new file is written before the legacy ones are unlinked, so a failed write returns
        // with them still in place.
        if (auto written = fs::writeFile(current, rendered, {.mode = 0644, .keepExisting = true});
            !written) {
            return std::unexpected(written.error());
        }
        if (legacySource) {
            for (const char* legacy : certdns::legacyDovecotSSLSnippets) (void)::unlink(legacy);
        }
        return ChangeMade::written;
    });
    if (!migrated) {
        const ServiceRefusal& refusal = migrated.error();
        switch (refusal.step) {
            case ServiceRefusal::Step::capture:
                // "which" is an index into plan.files: 0 is the current name, the legacy names
                // follow from 1.
                logWarn("migrateDovecotSSLConfig: read failed",
                        {{"path", plan.files[refusal.which]}, {"error", refusal.error}});
                return;
            case ServiceRefusal::Step::change:
                logWarn("migrateDovecotSSLConfig: write failed", {{"error", refusal.error}});
                return;
            default:  // the check logged doveconf's refusal
                return;
        }
    }
    logInfo("migrateDovecotSSLConfig: migrated",
            {{"dovecot_major", version.major}, {"dovecot_minor", version.minor}});
}

}  // namespace tamrel::startup
