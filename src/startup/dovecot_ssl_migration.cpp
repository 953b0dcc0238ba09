/*
 * Moves Dovecot's TLS snippet to its current file name and to the setting names that suit the
 * installed version. The certificate and key paths are pulled out of the text found on disk, a new
 * snippet is rendered from them, and the old files are captured before anything is written.
 * doveconf then judges the result: a refusal puts the captured files back, and Dovecot is reloaded
 * only after a pass.
 */
#include "startup/dovecot_ssl_migration.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "certdns/server/mail_ssl.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel::startup {

namespace {

// The value of the first line of `text` that sets `newName`, else `oldName` (one "<" dropped).
std::string dovecotPathSetting(std::string_view text, std::string_view newName,
                               std::string_view oldName) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text::trimSpace(text.substr(0, end));
        // npos + 1 wraps to 0, so without this test a last line with no newline would be read
        // again forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view value = text::trimSpace(line.substr(equals + 1));
        if (line.starts_with(newName)) return std::string(value);
        // File order decides, not the age of the name: with "ssl = yes" and then "ssl_cert =
        // </etc/a.pem", the first line matches neither name and the second gives "/etc/a.pem".
        if (line.starts_with(oldName)) {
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
    if (!fs::fileExists(source)) {
        source.clear();
        // The legacy names, newest first.
        for (const char* legacy :
             {certdns::legacyDovecotSSLSnippets[0], certdns::legacyDovecotSSLSnippets[1]}) {
            if (fs::fileExists(legacy)) {
                source = legacy;
                break;
            }
        }
        if (source.empty()) return;
    }
    // True only when nothing was found at the current name, so the rename below has no newer file
    // to overwrite.
    const bool legacySource = source != current;
    auto text = fs::readFile(source);
    if (!text) {
        logWarn("migrateDovecotSSLConfig: read failed",
                {{"path", source}, {"error", text.error()}});
        return;
    }
    const std::string cert = extractDovecotCertPath(*text);
    const std::string key = extractDovecotKeyPath(*text);
    if (cert.empty() || key.empty()) {
        // Nothing to render from: a legacy file only moves to the name that takes effect.
        if (legacySource) (void)::rename(source.c_str(), current.c_str());
        return;
    }
    const host::DovecotVersion version = host::detectDovecotVersion();
    const std::string rendered = certdns::dovecotSSLSnippetText(cert, key, version);
    // Equal text ends the run without a check or reload; a legacy file must still move, even if
    // its text already matches.
    if (!legacySource && *text == rendered) return;

    std::vector<PriorFile> priors;
    std::vector<std::string> touched = {current};
    if (legacySource) {
        for (const char* legacy : certdns::legacyDovecotSSLSnippets) touched.emplace_back(legacy);
    }
    // All captures come before the first write, so a failed one returns with the files unchanged.
    for (const std::string& path : touched) {
        auto prior = capturePriorFile(path);
        if (!prior) {
            logWarn("migrateDovecotSSLConfig: read failed",
                    {{"path", path}, {"error", prior.error()}});
            return;
        }
        priors.push_back(std::move(*prior));
    }
    if (auto written = fs::writeFile(current, rendered, {.mode = 0644, .keepExisting = true});
        !written) {
        logWarn("migrateDovecotSSLConfig: write failed", {{"error", written.error()}});
        return;
    }
    if (legacySource) {
        // Removed only after the new file is written, and before the check, so doveconf judges the
        // final set of files. A name that does not exist just fails.
        for (const char* legacy : certdns::legacyDovecotSSLSnippets) (void)::unlink(legacy);
    }
    auto check = exec::runChecked({"doveconf", "-n"}, {.capture = exec::Capture::combined});
    if (!check.ok()) {
        logError("migrateDovecotSSLConfig: dovecot config invalid after migration — reverting",
                 {{"error", *check.failure}, {"output", check.said()}});
        // Dovecot has not been asked to reload yet, so putting the files back is enough.
        for (const PriorFile& prior : priors) (void)restorePriorFile(prior);
        return;
    }
    (void)systemd::reload("dovecot");
    logInfo("migrateDovecotSSLConfig: migrated",
            {{"dovecot_major", version.major}, {"dovecot_minor", version.minor}});
}

}  // namespace tamrel::startup
