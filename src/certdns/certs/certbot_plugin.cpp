/*
 * Gets a certbot DNS plugin onto the host from the nearest source that delivers it: what is
 * installed already, then apt, then one pinned pip release. Certbot's own plugin listing decides
 * whether the goal is met, and it is asked again after an install. The pip pin is built from two
 * settings and passed in, so the install path itself reads no settings.
 */
#include "certdns/certs/certbot_plugin.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/config/settings.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"

namespace tamrel::certdns {

namespace {

// The version is pasted into a requirements line, so it must begin with a digit and hold no blank
// that could start a further option there. At most 64 characters pass.
const RE2& pipVersionPattern() {
    static const patterns::FixedPattern pattern(R"(^[0-9][A-Za-z0-9.+!-]{0,63}$)");
    return pattern;
}

// Lower-case hex only: a digest written in upper case is refused, and the whole pin with it.
const RE2& sha256Pattern() {
    static const patterns::FixedPattern pattern(R"(^[0-9a-f]{64}$)");
    return pattern;
}

// The noninteractive frontend keeps debconf from waiting for answers that nobody would give.
exec::RunOptions aptOptions() {
    return {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
            .capture = exec::Capture::combined};
}

// "<nil>" for a run that succeeded, else why it failed.
std::string failureText(const exec::CheckedRun& run) {
    return run.failure ? run.failure->text() : "<nil>";
}

// One hash-checked pip install of the pinned release, through a requirements file only root can
// read.
exec::CheckedRun pipInstallPinned(const std::string& package, const PipPin& pin) {
    // Version "1.2.3" with digests d1 and d2 gives "<package>==1.2.3 --hash=sha256:d1
    // --hash=sha256:d2"; pip accepts a file that matches either one.
    std::string line = fmt::format("{}=={}", package, pin.version);
    for (const std::string& digest : pin.sha256) line += fmt::format(" --hash=sha256:{}", digest);
    line += '\n';
    const std::string file = (std::filesystem::temp_directory_path() /
                              fmt::format("tamrel-pip-{}.txt", text::randomHex(8)))
                                 .string();
    // A failed write is returned as a failed run, so the caller handles it like a failing pip; pip
    // is not started.
    if (auto written = fs::writeFile(file, line, {.mode = 0600}); !written) {
        exec::CheckedRun failed;
        failed.failure = written.error();
        return failed;
    }
    // In this mode pip wants a hash for dependencies too. The file lists one package, so a
    // dependency that is not installed yet makes the run fail.
    auto run = exec::runChecked({"python3", "-m", "pip", "install", "--break-system-packages",
                                 "--require-hashes", "--no-input", "-r", file},
                                {.capture = exec::Capture::combined});
    ::unlink(file.c_str());
    return run;
}

}  // namespace

PipPin hetznerPipPinFromEnvironment() {
    PipPin pin;
    const char* version = config::settingText(hetznerPipVersionSetting);
    const char* digests = config::settingText(hetznerPipDigestSetting);
    if (version == nullptr || digests == nullptr) return {};
    if (!patterns::matches(pipVersionPattern(), version)) return {};
    pin.version = version;
    // One malformed digest discards the pin instead of being skipped. Without any digest the
    // version alone comes back, which usable() refuses.
    for (std::string_view digest : text::splitFields(digests, ", \t")) {
        if (!patterns::matches(sha256Pattern(), digest)) return {};
        pin.sha256.emplace_back(digest);
    }
    return pin;
}

bool certbotListsPlugin(const std::string& pluginName) {
    auto run = exec::runChecked({"certbot", "plugins"}, {.capture = exec::Capture::combined});
    return run.ok() && run.result.out.find(pluginName) != std::string::npos;
}

Result<void> ensureCertbotDNSPlugin(const DnsProvider& provider, const PipPin& pin) {
    if (certbotListsPlugin(provider.pluginName)) return {};
    logInfo("installing certbot DNS plugin on demand",
            {{"plugin", provider.pluginName}, {"apt", provider.aptPkg}});
    // The result is ignored because the install may still work from the package lists already on
    // the host.
    exec::runChecked({"apt-get", "update"}, aptOptions());
    auto apt = exec::runChecked({"apt-get", "install", "-y", provider.aptPkg}, aptOptions());
    // The listing counts here, not apt's exit; apt's failure is kept only for the error text.
    if (certbotListsPlugin(provider.pluginName)) return {};

    std::string stillMissing =
        fmt::format("certbot plugin {} still unavailable after install (apt {}: {})",
                    provider.pluginName, provider.aptPkg, failureText(apt));
    if (provider.pipPkg.empty()) return fail(std::move(stillMissing));
    if (!pin.usable()) {
        return failf(
            "{}; pip not tried: no pinned release of {} with SHA-256 digests is "
            "configured ({}, {})",
            stillMissing, provider.pipPkg, hetznerPipVersionSetting, hetznerPipDigestSetting);
    }
    logInfo("apt plugin install did not satisfy — trying pip",
            {{"pip", provider.pipPkg}, {"version", pin.version}});
    // Its result is not looked at: without pip, the next run fails and reports that.
    exec::runChecked({"apt-get", "install", "-y", "python3-pip"}, aptOptions());
    auto pip = pipInstallPinned(provider.pipPkg, pin);
    if (!pip.ok()) {
        return failf("certbot plugin {} unavailable via apt ({}) and pip ({}: {})",
                     provider.pluginName, apt.said(), failureText(pip), pip.said());
    }
    // A clean pip exit is not enough, since certbot must also find the plugin.
    if (certbotListsPlugin(provider.pluginName)) return {};
    return fail(std::move(stillMissing));
}

}  // namespace tamrel::certdns
