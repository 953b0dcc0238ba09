/*
 * Keeps vendor apt repositories configured on Debian. RunUpstreamRepos takes the codename from the
 * os-release file, walks the table built by upstreamRepos, skips what is switched off and hands
 * the rest to ensureUpstreamRepo, which settles the keyring before it writes the source list and
 * pin file. Each step reports whether it changed something, and the flags are merged so that a
 * single apt-get update at the end covers every repository, while a start without changes runs
 * none. A repository that fails is logged and the loop goes on with the next.
 */
#include "roles/upstream/upstream_repos.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/apt/apt_paths.hpp"
#include "core/config/settings.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/debian_codename.hpp"
#include "core/host/os_release.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/replace_all.hpp"
#include "core/text/trim_space.hpp"
#include "roles/apt_keyring.hpp"
#include "roles/upstream/upstream_paths.hpp"

namespace tamrel::roles {

// `origin` has to be the host of the source line, because apt's `Pin: origin` compares the host
// name packages are fetched from. For mariadb the key comes from a separate host, so the pin uses
// `hosts.mariadb`, not `hosts.mariadbKey`. The placeholders stay in the templates until
// upstreamSourceList fills them.
std::vector<UpstreamRepo> upstreamRepos(const Config::UpstreamHosts& hosts) {
    return {
        {"rspamd",
         "TAMREL_UPSTREAM_RSPAMD",
         false,
         "https://" + hosts.rspamd + "/apt-stable/gpg.key",
         "deb [signed-by={key}] https://" + hosts.rspamd + "/apt-stable/ {codename} main\n",
         hosts.rspamd,
         {"rspamd"}},
        {"powerdns",
         "TAMREL_UPSTREAM_POWERDNS",
         false,
         "https://" + hosts.powerdns + "/FD380FBB-pub.asc",
         "deb [signed-by={key}] https://" + hosts.powerdns + "/debian {codename}-auth-49 main\n",
         hosts.powerdns,
         {"pdns-server", "pdns-backend-*", "pdns-tools"}},
        {"mariadb",
         "TAMREL_UPSTREAM_MARIADB",
         false,
         "https://" + hosts.mariadbKey + "/mariadb_release_signing_key.asc",
         "deb [signed-by={key}] https://" + hosts.mariadb + "/11.8/debian {codename} main\n",
         hosts.mariadb,
         {"mariadb-server", "mariadb-client", "mariadb-common", "mariadb-backup", "libmariadb*",
          "mariadb-server-*", "mariadb-client-*"}},
        {"dovecot",
         "TAMREL_UPSTREAM_DOVECOT",
         false,
         "https://" + hosts.dovecot + "/DOVECOT-REPO-GPG-2.4",
         "deb [signed-by={key}] https://" + hosts.dovecot +
             "/ce-2.4-latest/debian/{codename} {codename} main\n",
         hosts.dovecot,
         {"dovecot-*"}},
        {"nginx",
         "TAMREL_UPSTREAM_NGINX",
         true,
         "https://" + hosts.nginx + "/keys/nginx_signing.key",
         "deb [signed-by={key}] https://" + hosts.nginx + "/packages/debian {codename} nginx\n",
         hosts.nginx,
         {"nginx", "nginx-*"}},
    };
}

bool upstreamRepoEnabled(const UpstreamRepo& repo, std::string_view switchValue) {
    const std::string_view value = text::trimSpace(switchValue);
    // An unknown word falls on the default side of either kind: "yes" leaves the opt-in nginx
    // disabled and rspamd enabled.
    return repo.optIn ? text::equalsIgnoreCase(value, "on") : !text::equalsIgnoreCase(value, "off");
}

std::string upstreamSourceList(const UpstreamRepo& repo, std::string_view codename) {
    // Every occurrence must be replaced, since dovecot's template holds `{codename}` twice: with
    // "bookworm" its line ends in `/debian/bookworm bookworm main`, and powerdns gets the suite
    // `bookworm-auth-49`.
    return text::replaceAll(
        text::replaceAll(repo.sourceTemplate, "{key}", upstreamKeyringPath(repo.name)),
        "{codename}", codename);
}

std::string upstreamPinFile(const UpstreamRepo& repo) {
    std::string pins;
    for (const std::string& package : repo.packages) {
        // The empty line ends a stanza; without it apt would read the next package's fields as
        // part of this one. A priority above 1000 lets apt move to the vendor's version even when
        // that is a downgrade.
        pins += fmt::format("Package: {}\nPin: origin \"{}\"\nPin-Priority: 1001\n\n", package,
                            repo.origin);
    }
    return pins;
}

bool writeIfDifferentBytes(const std::string& path, std::string_view content, mode_t mode) {
    auto written = fs::writeIfChanged(path, content, mode);
    if (!written) {
        logWarn("upstream-repos: write failed", {{"path", path}, {"error", written.error()}});
        return false;
    }
    return *written;
}

bool ensureUpstreamRepo(std::string_view codename, const UpstreamRepo& repo,
                        const std::vector<std::string>& expectedKey) {
    // Whoever serves the key controls what apt installs from the origin pinned at 1001: a key in
    // place is kept, and a fresh one must be the one the operator named.
    const std::string keyring = upstreamKeyringPath(repo.name);
    bool changed = false;
    // Both failure branches return before the other two files are touched, so a source list and
    // pin from an earlier start stay as they are.
    if (auto key = ensureAptKeyring(keyring, repo.keyUrl, expectedKey); key) {
        changed = *key;
    } else if (errorIs(key.error(), ErrorCode::invalidInput)) {
        logError("upstream-repos: key refused", {{"repo", repo.name}, {"error", key.error()}});
        return false;
    } else {
        logWarn("upstream-repos: key fetch failed", {{"repo", repo.name}, {"error", key.error()}});
        return false;
    }
    // `|=` evaluates its right side even when `changed` is already true, unlike `||`, so the pin
    // file is still written after a new keyring or source list.
    changed |= writeIfDifferentBytes(upstreamSourceListPath(repo.name),
                                     upstreamSourceList(repo, codename), 0644);
    changed |= writeIfDifferentBytes(upstreamPinFilePath(repo.name), upstreamPinFile(repo), 0644);
    if (changed) {
        logInfo("upstream-repos: vendor repo ensured",
                {{"repo", repo.name}, {"origin", repo.origin}});
    }
    return changed;
}

void RunUpstreamRepos(const Config& cfg) {
    auto osRelease = fs::readFile(host::osReleasePath);
    // Derivatives are left alone: `ID_LIKE=debian` does not contain the text `ID=debian`.
    if (!osRelease || osRelease->find("ID=debian") == std::string::npos) return;
    const std::string codename = host::debianCodename(*osRelease);
    if (codename.empty()) {
        logWarn("upstream-repos: cannot determine Debian codename — skipping");
        return;
    }
    std::error_code ec;
    // Must come before the loop, which stores keyrings there; a directory that exists already sets
    // no error.
    std::filesystem::create_directories(apt::keyringsDir(), ec);
    if (ec) {
        logWarn("upstream-repos: cannot create keyrings dir", {{"error", ec.message()}});
        return;
    }
    bool changed = false;
    for (const UpstreamRepo& repo : upstreamRepos(cfg.upstream)) {
        const char* value = config::settingTextNamed(repo.switchVariable);
        // An unset switch gives a null pointer, which a string_view must not be built from, so it
        // becomes the empty value.
        if (!upstreamRepoEnabled(repo, value != nullptr ? value : "")) continue;
        changed |= ensureUpstreamRepo(codename, repo,
                                      expectedKeyFingerprints(cfg.aptKeyFingerprints, repo.name));
    }
    if (!changed) return;
    exec::CheckedRun update =
        exec::runChecked({"apt-get", "update", "-qq"}, {.capture = exec::Capture::combined});
    if (!update.ok()) {
        logWarn("upstream-repos: apt-get update failed",
                {{"error", *update.failure}, {"output", update.said()}});
    }
}

}  // namespace tamrel::roles
