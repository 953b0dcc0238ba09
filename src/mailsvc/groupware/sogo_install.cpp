/*
 * Installs SOGo, from the distribution when it offers a package and otherwise from a configured
 * upstream repository. APT's candidate decides between the two, and is asked again after a refresh
 * of the package lists. The upstream path checks its settings, looks for a suite of this Debian
 * release, and accepts the signing key only if its fingerprint is the configured one; the APT
 * source is written last. A new installation ends with the service stopped and disabled, ready for
 * the configuration step.
 */
#include "mailsvc/groupware/sogo_install.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/config/settings.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/debian_codename.hpp"
#include "core/host/host_paths.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

bool sogoToolPresent() {
    return exec::lookPath("sogo-tool").has_value();
}

std::string settingOr(config::SettingName name, std::string_view fallback) {
    // An unset name and one set to nothing both give the fallback.
    const char* value = config::settingText(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

// Exactly 40 hex digits: a fingerprint written in groups with spaces is refused.
bool isFingerprint(std::string_view text) {
    if (text.size() != 40) return false;
    for (char c : text) {
        if (text::hexDigitValue(c) < 0) return false;
    }
    return true;
}

// Whether `url` is an https address that can stand in an APT source line and a curl argument.
bool isPlainHTTPSAddress(std::string_view url) {
    if (!url.starts_with("https://") || url.size() == 8) return false;
    for (unsigned char c : url) {
        // A space would split the APT source line into other fields, and brackets delimit its
        // options. Control characters and everything outside ASCII are refused as well.
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '[' || c == ']') {
            return false;
        }
    }
    return true;
}

Result<void> importSOGoSigningKey(std::stop_token stop, const SOGoUpstream& upstream) {
    const std::string keyURL =
        fmt::format("{}/vks/v1/by-fingerprint/{}", upstream.keyServer, upstream.fingerprint);
    // The streams are captured separately because the output is used as the key, and curl's
    // messages must not get into it.
    auto fetched = exec::runChecked({"curl", "-fsSL", keyURL},
                                    {.capture = exec::Capture::separate, .stop = stop});
    if (!fetched.ok()) {
        return failf("import SOGo signing key: {}: {}", fetched.failure->text(), fetched.said());
    }
    const std::string key = fetched.result.out;
    // Lists the key without importing it. Both gpg runs read the same string from memory, so the
    // key written below is the one checked here.
    auto shown =
        exec::runChecked({"gpg", "--show-keys", "--with-colons"}, {.input = key, .stop = stop});
    if (!shown.ok()) {
        return failf("import SOGo signing key: {}: {}", shown.failure->text(), shown.said());
    }
    const std::vector<std::string> found = primaryKeyFingerprints(shown.result.out);
    // Exactly one primary key is accepted, because APT would accept signatures from any key in the
    // keyring. The fingerprints found are in lower case already, so the configured one is lowered
    // to match.
    if (found.size() != 1 || found.front() != text::toLowerAscii(upstream.fingerprint)) {
        return failf(
            "import SOGo signing key: fetched key {} is not the key {}",
            found.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(found, ", ")),
            upstream.fingerprint);
    }
    // APT needs a .gpg keyring in binary form, hence --dearmor; --yes lets a repeated run replace
    // an existing file.
    auto dearmored =
        exec::runChecked({"gpg", "--batch", "--yes", "--dearmor", "-o", sogoKeyring()},
                         {.input = key, .capture = exec::Capture::combined, .stop = stop});
    if (!dearmored.ok()) {
        return failf("import SOGo signing key: {}: {}", dearmored.failure->text(),
                     dearmored.said());
    }
    return {};
}

}  // namespace

bool aptPolicyHasCandidate(std::string_view output) {
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = text::trimSpace(output.substr(0, end));
        if (line.starts_with("Candidate:")) {
            // "Candidate:" is 10 characters long. "Candidate: 5.8.0-1" leaves "5.8.0-1" and gives
            // true, "Candidate: (none)" gives false; the first such line decides.
            std::string_view version = text::trimSpace(line.substr(10));
            return !version.empty() && version != "(none)";
        }
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return false;
}

bool aptHasCandidate(std::stop_token stop, std::string_view package) {
    // LC_ALL=C keeps the label "Candidate:" untranslated, which aptPolicyHasCandidate looks for.
    auto run = exec::runChecked({"apt-cache", "policy", std::string(package)},
                                {.env = exec::agentEnvironment({"LC_ALL=C"}),
                                 .capture = exec::Capture::combined,
                                 .stop = stop});
    return run.ok() && aptPolicyHasCandidate(run.result.out);
}

SOGoUpstream sogoUpstreamFromEnvironment() {
    return {.server = settingOr("TAMREL_SOGO_REPO_SERVER", ""),
            .keyServer = settingOr("TAMREL_SOGO_KEYSERVER", "https://keys.openpgp.org"),
            .fingerprint = settingOr("TAMREL_SOGO_KEY_FINGERPRINT", "")};
}

// gpg prints an fpr record after the pub record and after each sub record. The flag lets only the
// first one after a pub through, so fingerprints of subkeys are left out.
std::vector<std::string> primaryKeyFingerprints(std::string_view output) {
    std::vector<std::string> found;
    bool afterPrimary = false;
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (line.starts_with("pub:")) {
            afterPrimary = true;
        } else if (line.starts_with("sub:")) {
            afterPrimary = false;
        } else if (line.starts_with("fpr:") && afterPrimary) {
            // fpr:::::::::<FINGERPRINT>:
            std::string_view rest = line;
            // Each pass drops one field with its colon. The first removes "fpr:" and the other
            // eight an empty field each, so "fpr:::::::::AB12:" leaves "AB12:", which is cut at
            // the colon and lowered to "ab12".
            for (int i = 0; i < 9 && !rest.empty(); ++i)
                rest.remove_prefix(std::min(rest.find(':') + 1, rest.size()));
            found.push_back(text::toLowerAscii(rest.substr(0, rest.find(':'))));
            afterPrimary = false;
        }
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return found;
}

// Nothing is written until the settings, the suite and the key have passed, so a refusal on those
// leaves no APT source behind.
Result<void> addSOGoUpstreamRepo(std::stop_token stop, const SOGoUpstream& upstream) {
    const std::string codename =
        host::debianCodename(fs::readFile(host::osReleasePath).value_or(""));
    if (codename.empty()) {
        return fail("cannot determine Debian codename (lsb_release + /etc/os-release both empty)");
    }
    // These values go into URLs and the source line as they are, so they are checked before any
    // text is built from them.
    if (!isPlainHTTPSAddress(upstream.server) || !isPlainHTTPSAddress(upstream.keyServer) ||
        !isFingerprint(upstream.fingerprint)) {
        return fail(
            "SOGo upstream repository not configured (TAMREL_SOGO_REPO_SERVER, "
            "TAMREL_SOGO_KEYSERVER and TAMREL_SOGO_KEY_FINGERPRINT) and the distro ships no sogo "
            "package");
    }
    const std::string base = upstream.server + "/nightly/5/debian/";
    const std::string release = base + "dists/" + codename + "/Release";
    // With -f curl fails when the Release file is missing, which shows early that the repository
    // has no suite for this codename.
    if (!exec::runChecked({"curl", "-fsSL", "-o", "/dev/null", release}, {.stop = stop}).ok()) {
        return failf(
            "SOGo upstream repo has no {:?} suite ({}) and the distro ships no sogo package",
            codename, release);
    }
    // The keyring has to exist before the source line names it in signed-by, which ties this
    // repository to that key.
    if (auto imported = importSOGoSigningKey(stop, upstream); !imported) return imported;
    if (auto written = fs::writeFile(
            sogoAptSource(),
            fmt::format("deb [signed-by={}] {} {} {}\n", sogoKeyring(), base, codename, codename),
            {.mode = 0644});
        !written) {
        return wrapf(written.error(), "write SOGo apt source: {}");
    }
    return {};
}

Result<void> ensureSOGo(std::stop_token stop) {
    // An installed SOGo is left as it is, running or not; the stop and disable below apply only to
    // a new installation.
    if (sogoToolPresent()) return {};
    logInfo("groupware: installing SOGo v5 + memcached");
    const auto aptEnv = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"});
    // Debian's own sogo is the default; lists that are missing or stale on a fresh host are
    // refreshed before the release counts as having none.
    if (!aptHasCandidate(stop, "sogo")) {
        (void)exec::runChecked({"apt-get", "update", "-qq"}, {.env = aptEnv, .stop = stop});
    }
    // Asked again because the refresh above may have brought a candidate; only without one is the
    // upstream repository needed.
    if (!aptHasCandidate(stop, "sogo")) {
        const SOGoUpstream upstream = sogoUpstreamFromEnvironment();
        if (upstream.server.empty()) {
            return fail(
                "the Debian release offers no sogo package and no SOGo repository is configured "
                "(TAMREL_SOGO_REPO_SERVER)");
        }
        if (auto added = addSOGoUpstreamRepo(stop, upstream); !added) return added;
        (void)exec::runChecked({"apt-get", "update", "-qq"}, {.env = aptEnv, .stop = stop});
    }
    // Recommended packages are left out, so memcached and postgresql, which the configuration
    // relies on, are named here.
    auto installed =
        exec::runChecked({"apt-get", "install", "-y", "--no-install-recommends", "sogo",
                          "sogo-common", "memcached", "postgresql"},
                         {.env = aptEnv, .capture = exec::Capture::combined, .stop = stop});
    if (!installed.ok()) {
        return failf("apt-get install sogo: {}: {}", installed.failure->text(), installed.said());
    }
    if (!sogoToolPresent()) return fail("sogo-tool still not on PATH after install");
    (void)systemd::stop("sogo");
    (void)systemd::disable("sogo");
    // applySOGoConfig enables and restarts the service later. The results of stop and disable are
    // discarded, so they cannot fail the installation.
    logInfo("groupware: SOGo v5 installed (sogod stopped/disabled until configured)");
    return {};
}

}  // namespace tamrel::mailsvc::groupware
