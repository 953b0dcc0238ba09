#include "backup/rsync/tree_pull.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "backup/private_stage.hpp"
#include "backup/rsync/pull_destination.hpp"
#include "backup/rsync/rsync_pull.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/known_hosts.hpp"
#include "core/host/linux_user.hpp"
#include "core/log/log.hpp"
#include "core/text/base64.hpp"

namespace tamrel::backup {

namespace {

// A private directory "<parent>/.tamrel-rsync-XXXXXX" (root's, 0700) in a directory only root
// can change, removed through handles with everything in it when the object goes; making one
// removes the stages that unfinished pulls left in the same parent (PrivateStage). The copy lands
// in its "tree" below it, out of every other account's reach while root writes there.
class PullStage {
  public:
    static Result<PullStage> create(const std::string& parent) {
        auto dir = PrivateStage::create(parent, ".tamrel-rsync-");
        if (!dir) return failf("create stage in {}: {}", parent, dir.error().text());
        return PullStage(std::move(*dir));
    }

    std::string tree() const { return dir_.path() + "/tree"; }
    // Lets the owner reach the tree (the stage stays root's), once root no longer writes in it.
    Result<void> openToOwner() const {
        if (::chmod(dir_.path().c_str(), 0711) != 0) {
            return failf("chmod {}: {}", dir_.path(), std::strerror(errno));
        }
        return {};
    }

  private:
    explicit PullStage(PrivateStage dir) : dir_(std::move(dir)) {}
    PrivateStage dir_;
};

}  // namespace

Outcome<> pullTree(const RsyncRequest& request, const std::optional<std::string>& knownHostsFile) {
    auto answer = [](int status, std::string error, Json data = nullptr) {
        return refuse(status, std::move(error), "", std::move(data));
    };
    auto destination = inspectPullDestination(request.DestPath);
    auto refusedOrFailed = [&](const Error& error) {
        if (errorIs(error, ErrorCode::invalidInput)) {
            logWarn("rsync destination refused", {{"error", error}});
            return answer(400, "invalid dest_path");
        }
        return answer(500, "create dest directory: " + error.text());
    };
    if (!destination) return refusedOrFailed(destination.error());
    // Root writes by name only where no one else can change a directory; elsewhere the copy
    // goes to owner_user or else to the account whose tree the destination is in.
    const bool ownerGiven =
        rsyncOwnerUsable(request.OwnerUser) && host::linuxUserExists(request.OwnerUser);
    std::string account = ownerGiven ? request.OwnerUser : "";
    if (!destination->rootOnly && account.empty() && destination->treeOwner) {
        if (const passwd* pw = ::getpwuid(*destination->treeOwner)) account = pw->pw_name;
    }
    std::optional<fs::Ownership> accountIds;
    if (!account.empty()) {
        if (const passwd* pw = ::getpwnam(account.c_str())) {
            accountIds = fs::Ownership{.uid = pw->pw_uid, .gid = pw->pw_gid};
        }
    }
    if (!destination->rootOnly && !accountIds) {
        return answer(400, "owner_user required for a dest_path that a customer can write");
    }
    if (auto made =
            makePullDestination(*destination, destination->rootOnly ? std::nullopt : accountIds);
        !made) {
        return refusedOrFailed(made.error());
    }
    const std::string source = rsyncSource(request);
    const std::string dest = rsyncDest(destination->path);
    const int port = rsyncPort(request.SourcePort);

    std::optional<fs::TempFile> key;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    if (!request.SSHKeyB64.empty()) {
        auto decoded = text::decodeBase64(request.SSHKeyB64);
        if (!decoded) return answer(400, "invalid base64 for ssh_key_b64");
        auto made = fs::TempFile::create("rsync-key-", "");
        if (!made) return answer(500, "create temp key file: " + made.error().text());
        key.emplace(std::move(*made));
        if (auto written = fs::writeAll(key->fd().get(), *decoded, key->path()); !written) {
            return answer(500, "write temp key: " + written.error().text());
        }
        if (::fchmod(key->fd().get(), 0600) != 0) {
            return answer(500, fmt::format("chmod temp key: {}", std::strerror(errno)));
        }
        key->fd().reset();
    } else if (request.SSHPassword.empty()) {
        return answer(400, "either ssh_password or ssh_key_b64 is required");
    } else {
        argv = {"sshpass", "-e"};
        // The password only in sshpass's environment.
        env = exec::agentEnvironment({"SSHPASS=" + request.SSHPassword});
    }
    const std::string knownHosts = knownHostsFile ? *knownHostsFile : host::ensureKnownHosts();
    // Into a stage the copy is given to the account that mirrors it into place.
    const std::string owner = destination->rootOnly ? (ownerGiven ? account : "") : account;

    std::optional<PullStage> stage;
    if (!destination->rootOnly) {
        auto made = PullStage::create(destination->stageParent);
        if (!made) return answer(500, "create dest directory: " + made.error().text());
        stage.emplace(std::move(*made));
    }
    argv.push_back("rsync");
    for (std::string& option : rsyncPullOptions(owner)) argv.push_back(std::move(option));
    // Into the destination itself it mirrors; a stage starts empty.
    if (!stage) argv.push_back("--delete");
    for (std::string& exclude : rsyncExcludeArgs(request.Excludes))
        argv.push_back(std::move(exclude));
    argv.insert(argv.end(), {"-e", rsyncSSHCommand(key ? key->path() : "", port, knownHosts),
                             source, stage ? rsyncDest(stage->tree()) : dest});

    logInfo("executing rsync", {{"source", source}, {"dest", dest}});
    exec::RunOptions options{.capture = exec::Capture::combined};
    if (!env.empty()) options.env = env;
    auto pulled = exec::runChecked(std::move(argv), options);
    auto rsyncFailed = [&](const Error& error, const std::string& output) {
        logError("rsync failed", {{"error", error}, {"output", output}});
        return answer(500, "rsync failed: " + error.text(), Json{{"output", output}});
    };
    if (!pulled.ok()) return rsyncFailed(*pulled.failure, pulled.result.out);

    if (stage) {
        if (auto opened = stage->openToOwner(); !opened) return rsyncFailed(opened.error(), "");
        // Mirrored into place with the owner's rights: what the owner placed in its tree can
        // lead this copy nowhere the owner could not write itself.
        std::vector<std::string> mirror{"rsync", "-a", "--delete", "--no-devices", "--no-specials"};
        for (std::string& exclude : rsyncExcludeArgs(request.Excludes))
            mirror.push_back(std::move(exclude));
        mirror.insert(mirror.end(), {rsyncDest(stage->tree()), dest});
        auto placed = exec::runAsCustomer({.user = owner, .workDir = "/"}, mirror,
                                          {.capture = exec::Capture::combined});
        if (!placed) return rsyncFailed(placed.error(), "");
        if (!placed->ok()) return rsyncFailed(placed->failure(), placed->out);
    }
    logInfo("rsync completed", {{"source", source}, {"dest", dest}});
    return {};
}

}  // namespace tamrel::backup
