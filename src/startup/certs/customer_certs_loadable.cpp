/*
 * Keeps nginx able to load its configuration when a customer vhost names a certificate or key file
 * that is gone. ensureCustomerCertsLoadable reads the enabled vhosts and passes each text through
 * withCustomerCertsLoadable, which only rewrites text and touches no vhost file. The changed texts
 * are gathered and applied as one batch, and the outcome is logged rather than returned. The
 * snake-oil pair must exist beforehand, otherwise the pass does nothing.
 */
#include "startup/certs/customer_certs_loadable.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <re2/re2.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "startup/certs/snakeoil_pair.hpp"
#include "startup/vhosts/vhost_files.hpp"

namespace tamrel::startup {

namespace {

// The blank required after the directive name keeps this pattern from matching an
// ssl_certificate_key line. Lines are trimmed before matching, so the anchor also leaves out
// commented directives, which start with "#".
const patterns::FixedPattern certDirective(R"(^ssl_certificate[ \t]+(\S+);)");
const patterns::FixedPattern keyDirective(R"(^ssl_certificate_key[ \t]+(\S+);)");

// nginx reads a relative path below its prefix, and loads a path with a variable only at the
// handshake: such a file is not missing at the test.
bool namedFileMissing(const std::string& path) {
    // A "data:" value carries the certificate itself, so there is no file to look for. Of the
    // rest, "ssl/a.pem" is looked up below nginx::configDir() and "/ssl/a.pem" as it stands.
    if (path.find('$') != std::string::npos || path.starts_with("data:")) return false;
    return !fs::fileExists(path.starts_with("/") ? path
                                                 : fmt::format("{}/{}", nginx::configDir(), path));
}

std::string indentOf(std::string_view line) {
    return std::string(line.substr(0, line.find_first_not_of(" \t")));
}

}  // namespace

// Goes through the lines once and treats a certificate line and the next key line as a pair. If
// only the certificate is missing, its line is swapped at once and the key line follows; if only
// the key is missing, the key line is swapped and the remembered certificate line is rewritten
// afterwards.
std::string withCustomerCertsLoadable(const std::string& vhost) {
    std::vector<std::string> lines;
    // Splitting and rejoining on the same newline leaves untouched text identical, which the
    // caller relies on to tell whether a vhost changed.
    for (std::string_view line : text::splitOn(vhost, '\n')) lines.emplace_back(line);
    const std::string certLine = std::string("ssl_certificate ") + host::snakeoilCertPath + ";";
    const std::string keyLine = std::string("ssl_certificate_key ") + host::snakeoilKeyPath + ";";
    // The certificate line the next key line belongs to, and whether it was swapped.
    std::optional<size_t> lastCert;
    bool certSwapped = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed(text::trimSpace(lines[i]));
        std::string named;
        if (RE2::PartialMatch(trimmed, certDirective, &named)) {
            lastCert = i;
            // A line that already names the snake-oil certificate does not count as swapped, so a
            // second pass over a healed vhost changes nothing.
            certSwapped = named != host::snakeoilCertPath && namedFileMissing(named);
            if (certSwapped) lines[i] = indentOf(lines[i]) + certLine;
        } else if (RE2::PartialMatch(trimmed, keyDirective, &named)) {
            // After a certificate swap the key is replaced even if its file exists, since it
            // belongs to the certificate just removed.
            if (named != host::snakeoilKeyPath && (certSwapped || namedFileMissing(named))) {
                lines[i] = indentOf(lines[i]) + keyLine;
                // nginx refuses a certificate with another key: the pair is swapped together.
                if (lastCert && !certSwapped)
                    lines[*lastCert] = indentOf(lines[*lastCert]) + certLine;
            }
            // The pair is complete. Forgetting it keeps a later key line, in another server block
            // for example, from altering this certificate line.
            lastCert.reset();
            certSwapped = false;
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
    return out;
}

void ensureCustomerCertsLoadable() {
    // Without both files a swap would only exchange one missing path for another.
    if (!fs::fileExists(host::snakeoilCertPath) || !fs::fileExists(host::snakeoilKeyPath)) return;
    // Every swap is written before the one test: with two vhosts on missing files, a test of
    // either alone would still fail on the other, and neither would ever be kept.
    std::vector<nginx::FileEdit> edits;
    for (const std::string& path : vhostFiles(nginx::sitesEnabledDir())) {
        std::error_code ec;
        // The error_code overload does not throw; if the check itself fails, the entry counts as
        // no directory and the read below decides.
        if (std::filesystem::is_directory(path, ec) || path == nginx::panelVhost()) continue;
        auto text = fs::readFile(path);
        if (!text) continue;
        std::string updated = withCustomerCertsLoadable(*text);
        if (updated == *text) continue;
        edits.push_back({.path = path, .text = std::move(updated)});
    }
    std::vector<std::string> unwritten;
    // Paths whose write failed are remembered, so that the test's refusal is not reported for them
    // as well.
    auto healed = nginx::applyFileEdits(edits, [&](const std::string& path, const Error& error) {
        logWarn("ensureCustomerCertsLoadable: write failed", {{"path", path}, {"error", error}});
        unwritten.push_back(path);
    });
    if (!healed) {
        const ServiceRefusal& refusal = healed.error();
        // Only a refusal at the check step carries nginx's verdict on the new texts; a refusal at
        // another step gets one general warning.
        if (refusal.step != ServiceRefusal::Step::check) {
            logWarn("ensureCustomerCertsLoadable: write failed", {{"error", refusal.error}});
            return;
        }
        for (const nginx::FileEdit& edit : edits) {
            if (std::ranges::find(unwritten, edit.path) != unwritten.end()) continue;
            logWarn(
                "ensureCustomerCertsLoadable: nginx -t failed after snakeoil fallback, reverting",
                {{"path", edit.path}, {"output", refusal.said}});
        }
        return;
    }
    // Also reached when no vhost needed a swap, so an ordinary start logs nothing here.
    if (healed->written.empty()) return;
    for (const std::string& path : healed->written) {
        logWarn(
            "ensureCustomerCertsLoadable: customer cert MISSING — swapped vhost to snakeoil so "
            "nginx stays valid; reissue via panel SSL / RepairSSL",
            {{"vhost", std::filesystem::path(path).filename().string()}});
    }
    logWarn("ensureCustomerCertsLoadable: healed customer vhosts with missing certs",
            {{"count", healed->written.size()}});
}

}  // namespace tamrel::startup
