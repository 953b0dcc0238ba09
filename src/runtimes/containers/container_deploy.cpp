/*
 * Deploys a container for a customer, replacing the one of the same role. checkDeployRequest
 * judges the request by its values alone and must pass before deployContainer, which relies on the
 * ranges it ensures. The deployment then goes through the isolation runtime, the vulnerability
 * gate, the data directory and the environment file, and each of these can end it while the old
 * container is still untouched. Only then is the old container removed and the new one started.
 */
#include "runtimes/containers/container_deploy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "runtimes/containers/container_env_file.hpp"
#include "runtimes/containers/container_image_ref.hpp"
#include "runtimes/containers/container_podman.hpp"
#include "runtimes/containers/container_run_args.hpp"
#include "runtimes/containers/container_tools.hpp"
#include "runtimes/containers/container_user.hpp"

namespace tamrel::runtimes {

namespace {

constexpr const char* dataDirName = "container-data";

// For requests that are wrong in themselves: the error text carries the reason and the message
// stays empty.
ContainerDeployError badRequest(std::string err) {
    return {.status = 400, .err = std::move(err), .message = "", .scan = std::nullopt};
}

// Tested on the wide integer, before the port is narrowed to int for podman. Port 0 is refused.
bool validPort(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

// Whether the gate stops the image.
bool gateBlocks(const std::string& gate, const CveScanResult& scan) {
    // With 3 critical findings of which none has a fix, "critical" blocks and "fixable-critical"
    // lets the image pass. Any other gate, an empty one included, never blocks.
    if (gate == "critical") return scan.critical > 0;
    if (gate == "fixable-critical") return scan.fixableCritical > 0;
    return false;
}

// The scan of the image when a scanner is installed; a failed scan is logged and ends as none,
// so that only a completed scan can block.
std::optional<CveScanResult> scanIfInstalled(const TransferStop& stop, const std::string& image) {
    // No scanner means no result, which the caller treats just like a failed scan: the gate is
    // skipped.
    if (!grypePresent()) return std::nullopt;
    auto scanned = scanImageCVEs(stop, image);
    if (!scanned) {
        logWarn("container: grype scan failed (continuing)",
                {{"image", image}, {"error", scanned.error().text()}});
        return std::nullopt;
    }
    return std::move(*scanned);
}

// Makes "<home>/container-data" a real directory of the customer (0755). The home is the anchor:
// below it nothing is followed, so a link the customer put in the directory's place fails and its
// target stays untouched.
Result<std::string> prepareDataDir(const host::UserAccount& customer) {
    fs::UniqueFd home(::open(customer.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home) return std::unexpected(fs::sysError("open", customer.home, errno));
    std::string dir = customer.home + "/" + dataDirName;
    // The directory is made relative to the open home, so the home's path is not resolved again
    // for this step. EEXIST is the usual case from the second deployment on. It does not say what
    // exists there, so the open below has to establish that it is a directory.
    if (::mkdirat(home.get(), dataDirName, 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", dir, errno));
    }
    auto opened = fs::openPathBeneath(customer.home, dir, O_RDONLY | O_DIRECTORY);
    if (!opened) return std::unexpected(opened.error());
    // As podman runs as the customer, these only matter for a directory root made; a failure
    // shows when the container writes.
    (void)::fchown(opened->get(), customer.uid, customer.gid);
    (void)::fchmod(opened->get(), 0755);
    // The path is returned, not the descriptor; both descriptors are closed on leaving.
    return dir;
}

}  // namespace

std::optional<ContainerDeployError> checkDeployRequest(const ContainerDeployRequest& request) {
    if (!validContainerImage(request.image)) return badRequest("invalid image reference");
    if (!validPort(request.hostPort) || !validPort(request.internalPort)) {
        return badRequest("invalid port");
    }
    // One bad entry refuses the whole request, and the answer does not say which entry it was.
    for (const std::string& entry : request.env) {
        if (!patterns::matches(patterns::containerEnvPattern(), entry)) {
            return badRequest("invalid env entry");
        }
    }
    // An empty path is valid and means a container without a volume.
    if (!request.volumePath.empty() &&
        !patterns::matches(patterns::containerPathPattern(), request.volumePath)) {
        return badRequest("invalid volume path");
    }
    // 0 is allowed and means that the owner is left as it is. The upper bound is 65535, tested
    // before the value becomes part of a chown argument.
    if (request.volumeOwnerUid < 0 || request.volumeOwnerUid > 65535) {
        return badRequest("invalid volume owner uid");
    }
    return std::nullopt;
}

std::expected<ContainerDeployOutcome, ContainerDeployError> deployContainer(
    const TransferStop& stop, const Config& cfg, const host::UserAccount& customer,
    const std::string& role, const ContainerDeployRequest& request) {
    const std::string& user = customer.name;
    std::string ociRuntime;
    // Any other isolation leaves ociRuntime empty, and the container then runs under podman's
    // default runtime. When gVisor is asked for but cannot be made ready, the deployment ends and
    // does not fall back to that default.
    if (request.isolation == "gvisor") {
        if (auto ready = ensureGvisor(stop, cfg); !ready) {
            logError("container: ensure-gvisor failed", {{"error", ready.error().text()}});
            return std::unexpected(
                ContainerDeployError{.status = 503,
                                     .err = "gvisor_not_installed",
                                     .message = "gVisor-Runtime nicht installiert",
                                     .scan = std::nullopt});
        }
        ociRuntime = runscWrapperPath;
    }

    std::optional<CveScanResult> scan = scanIfInstalled(stop, request.image);
    // Force overrides the gate but does not skip the scan, so the findings still reach the caller
    // with the outcome. A refusal carries the scan too, which gives the caller the numbers behind
    // it.
    if (scan && gateBlocks(request.cveGate, *scan) && !request.force) {
        return std::unexpected(ContainerDeployError{
            .status = 422,
            .err = "cve_gate_blocked",
            .message = fmt::format(
                "Image blockiert: {} kritische CVE(s) ({} mit Fix). Mit force überschreiben.",
                scan->critical, scan->fixableCritical),
            .scan = scan});
    }

    // Stays empty without a volume, and the run arguments below depend on that to leave the mount
    // out.
    std::string dataDir;
    if (!request.volumePath.empty()) {
        auto prepared = prepareDataDir(customer);
        if (!prepared) {
            return std::unexpected(
                ContainerDeployError{.status = 500,
                                     .err = prepared.error().text(),
                                     .message = "Volume-Verzeichnis konnte nicht angelegt werden",
                                     .scan = std::nullopt});
        }
        dataDir = std::move(*prepared);
        // In a rootless container, root is the customer's own account, which prepareDataDir has
        // already set as the owner, so uid 0 needs no chown.
        if (request.volumeOwnerUid != 0) {
            // The same number serves as user and group: 1000 gives "1000:1000".
            std::string owner = fmt::format("{0}:{0}", request.volumeOwnerUid);
            // "podman unshare" runs chown inside the customer's user namespace, so the uid means
            // the same as inside the container. On the host it becomes one of the customer's
            // subordinate ids, which the customer could not assign with a plain chown.
            auto chowned = runPodman(stop, user, {"unshare", "chown", "-R", owner, dataDir},
                                     exec::Capture::combined);
            if (!chowned || !chowned->ok()) {
                // A chown that ran gives its failure and its output; one that never ran has just
                // the error.
                std::string why =
                    chowned ? fmt::format("chown volume owner: {}: {}", chowned->failure().text(),
                                          text::trimSpace(chowned->out))
                            : chowned.error().text();
                return std::unexpected(
                    ContainerDeployError{.status = 500,
                                         .err = why,
                                         .message = "Volume-Besitzer konnte nicht gesetzt werden",
                                         .scan = std::nullopt});
            }
        }
    }

    // Declared outside the block so that the object lives until podman has run, as the arguments
    // hold nothing but its path.
    std::optional<ContainerEnvFile> envFile;
    if (!request.env.empty()) {
        auto written = ContainerEnvFile::create(customer, request.env);
        if (!written) {
            return std::unexpected(
                ContainerDeployError{.status = 500,
                                     .err = written.error().text(),
                                     .message = "Container konnte nicht gestartet werden",
                                     .scan = std::nullopt});
        }
        envFile.emplace(std::move(*written));
    }

    // podman refuses a name that is in use, so a container of this name has to go first. The
    // result is dropped because on a first deployment there is none. From here on the old
    // container is gone even if the new one fails to start.
    std::string name = containerName(user, role);
    (void)runPodman(stop, user, {"rm", "-f", name}, exec::Capture::none);
    // The ports fit an int because checkDeployRequest bounds them to 65535. The container path is
    // passed only together with a host directory.
    std::vector<std::string> args =
        buildContainerRunArgs({.name = name,
                               .image = request.image,
                               .hostPort = static_cast<int>(request.hostPort),
                               .containerPort = static_cast<int>(request.internalPort),
                               .memoryMiB = static_cast<long>(request.memoryMB),
                               .pidsLimit = static_cast<long>(request.pidsLimit),
                               .cpus = request.cpus,
                               .envFile = envFile ? envFile->path() : std::string(),
                               .seccompProfile = defaultSeccompProfile(),
                               .volumeHostDir = dataDir,
                               .volumeContainerPath = dataDir.empty() ? "" : request.volumePath,
                               .ociRuntime = ociRuntime});
    auto ran = runPodman(stop, user, args, exec::Capture::combined);
    // podman could not be prepared or started at all, so there is no output to report, unlike the
    // case below, where podman ran and its own words become the error.
    if (!ran) {
        return std::unexpected(ContainerDeployError{
            .status = 500, .err = ran.error().text(), .message = "", .scan = std::nullopt});
    }
    if (!ran->ok()) {
        std::string output = podmanFailure(*ran);
        logError("container: run failed",
                 {{"user", user}, {"role", role}, {"image", request.image}, {"output", output}});
        return std::unexpected(
            ContainerDeployError{.status = 500,
                                 .err = output,
                                 .message = "Container konnte nicht gestartet werden",
                                 .scan = std::nullopt});
    }
    // The scan is empty when no scanner is installed or the scan failed, so a caller cannot read
    // its absence as an image without findings.
    return ContainerDeployOutcome{.name = name, .scan = scan};
}

}  // namespace tamrel::runtimes
