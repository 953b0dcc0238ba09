#include "runtimes/containers/container_tools.hpp"

#include <optional>

#include "core/download/download_verified.hpp"
#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

constexpr const char* grypeInstallDir = "/usr/local/bin";
constexpr const char* grypeInstalledPath = "/usr/local/bin/grype";
constexpr std::size_t digestFileLimit = 4096;

bool onPath(const std::string& program) {
    return exec::lookPath(program).has_value();
}

std::string withoutTrailingSlashes(std::string origin) {
    while (origin.ends_with('/')) origin.pop_back();
    return origin;
}

exec::RunOptions toolOptions(const TransferStop& stop, exec::Capture capture) {
    return {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
            .capture = capture,
            .deadline = stop.deadline,
            .stop = stop.stop};
}

// Why a tool failed, followed by what it said when it said anything.
std::unexpected<Error> toolFailure(const exec::CheckedRun& ran) {
    if (ran.said().empty()) return std::unexpected(*ran.failure);
    return wrapf(*ran.failure, "{1}: {0}", std::string(ran.said()));
}

// The first word of a published digest file ("<hex>  runsc" or the hex alone), in lower case,
// when it is a SHA-256 or SHA-512 digest.
std::optional<std::string> publishedDigest(std::string_view body) {
    body = text::trimSpace(body);
    std::string digest = text::toLowerAscii(body.substr(0, body.find_first_of(" \t\r\n")));
    if (digest.size() != 64 && digest.size() != 128) return std::nullopt;
    for (char c : digest) {
        if (text::hexDigitValue(c) < 0) return std::nullopt;
    }
    return digest;
}

Result<void> installRunsc(const TransferStop& stop, const Config& cfg) {
    std::string dir =
        withoutTrailingSlashes(cfg.gvisorReleaseUrl) + "/gvisor/releases/release/latest/x86_64/";
    std::string digestUrl = dir + cfg.gvisorDigestFile;
    auto published = fetchBody(digestUrl, digestFileLimit, stop);
    if (!published) return std::unexpected(published.error());
    if (published->status != 200)
        return failf("http get {}: status {}", digestUrl, published->status);
    auto digest = publishedDigest(published->body);
    if (!digest) return failf("no digest in {}", digestUrl);
    // The latest release moves, so no digest can ship with the agent: the one beside runsc
    // catches a broken download, and only the verified HTTPS transport vouches for the origin.
    logWarn("runsc: only the transport was checked, the digest is the origin's own",
            {{"url", dir + "runsc"}});
    return downloadVerified(dir + "runsc", runscPath, *digest, 0755, stop);
}

// Fetches the installer into a directory of root's own, checks it and runs it with sh.
Result<void> runGrypeInstaller(const TransferStop& stop, const Config& cfg) {
    if (cfg.grypeInstallerSha256.empty()) {
        return fail("no installer digest configured (GRYPE_INSTALLER_SHA256)");
    }
    auto dir = fs::TempDir::create("tamrel-grype-");
    if (!dir) return std::unexpected(dir.error());
    std::string script = dir->path() + "/install.sh";
    std::string url =
        withoutTrailingSlashes(cfg.grypeInstallUrl) + "/anchore/grype/main/install.sh";
    auto got =
        downloadVerified(url, script, text::toLowerAscii(cfg.grypeInstallerSha256), 0600, stop);
    if (!got) return got;
    auto content = fs::readFile(script);
    if (!content) return std::unexpected(content.error());
    exec::RunOptions options = toolOptions(stop, exec::Capture::combined);
    options.input = std::move(*content);
    exec::CheckedRun ran = exec::runChecked({"sh", "-s", "--", "-b", grypeInstallDir}, options);
    if (!ran.ok()) return toolFailure(ran);
    return {};
}

}  // namespace

Result<void> ensurePodman(const TransferStop& stop) {
    if (onPath("podman")) return {};
    logInfo("container: installing podman + rootless helpers");
    (void)exec::runChecked({"apt-get", "update", "-qq"}, toolOptions(stop, exec::Capture::none));
    exec::CheckedRun installed =
        exec::runChecked({"apt-get", "install", "-y", "--no-install-recommends", "podman", "uidmap",
                          "fuse-overlayfs", "passt", "catatonit"},
                         toolOptions(stop, exec::Capture::combined));
    if (!installed.ok()) return wrap("apt-get install podman", toolFailure(installed).error());
    if (!onPath("podman")) return fail("podman still not on PATH after install");
    return {};
}

std::string runscWrapperFor(std::string_view runsc) {
    return "#!/bin/sh\nexec " + std::string(runsc) + " --ignore-cgroups --network=host \"$@\"\n";
}

Result<void> ensureGvisor(const TransferStop& stop, const Config& cfg) {
    // A runsc from elsewhere on the search path (a package's /usr/bin/runsc) is the one the
    // wrapper must run: a wrapper naming a runsc that is not there fails every deployment.
    std::string runsc;
    if (auto found = exec::lookPath("runsc")) {
        runsc = std::move(*found);
    } else {
        logInfo("container: installing gVisor (runsc)");
        if (auto installed = installRunsc(stop, cfg); !installed) {
            return wrap("runsc install", installed.error());
        }
        runsc = runscPath;
    }
    std::string wrapper = runscWrapperFor(runsc);
    if (auto current = fs::readFile(runscWrapperPath); current && *current == wrapper) return {};
    if (auto written = fs::writeFileAtomic(runscWrapperPath, wrapper, 0755); !written) {
        return wrap("write runsc wrapper", written.error());
    }
    return {};
}

Result<void> ensureGrype(const TransferStop& stop, const Config& cfg) {
    if (onPath("grype")) return {};
    logInfo("container: installing grype");
    if (auto installed = runGrypeInstaller(stop, cfg); !installed) {
        return wrap("grype install", installed.error());
    }
    if (!grypePresent()) return fail("grype not found after install");
    return {};
}

bool grypePresent() {
    return onPath("grype") || fs::fileExists(grypeInstalledPath);
}

std::string grypeProgram() {
    auto found = exec::lookPath("grype");
    return found ? *found : std::string(grypeInstalledPath);
}

}  // namespace tamrel::runtimes
