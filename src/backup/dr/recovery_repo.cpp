/*
 * Turns a recovery request into the address and environment restic needs, runs the restore and
 * finds the state directory in the restored tree. Requests go through checkRecoveryRequest first,
 * because repoURL puts the SFTP user, host and port into the address as they are. The address then
 * goes into buildEnv, and that environment into the restic calls. findStateDir relies on the fixed
 * order of walkLexically, so the same tree gives the same directory each time.
 */
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/dr/recovery_handler.hpp"
#include "backup/path_join.hpp"
#include "backup/repo_address.hpp"
#include "core/exec/checked_run.hpp"
#include "core/net/ip_text.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::backup::dr {

namespace {

// 0 gives "_panel" and 7 gives "_node_7", so the panel and each node have a repository of their
// own under one base path.
std::string stateSegment(std::uint64_t nodeServerID) {
    return nodeServerID == 0 ? "_panel" : fmt::format("_node_{}", nodeServerID);
}

// "/srv/backups/" becomes "srv/backups", and a path of slashes alone becomes empty. The result
// points into the caller's text and must not outlive it.
std::string_view trimSlashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

bool overSFTP(const RecoveryRequest& r) {
    return r.Target == "sftp" || r.Target == "ftp";
}

}  // namespace

std::string RecoveryHandler::repoURL(const RecoveryRequest& r) const {
    const std::string segment = stateSegment(r.NodeServerID);
    if (r.Target == "s3") return s3RepoURL(r.S3Endpoint, r.S3Bucket, r.S3Path, segment);
    if (overSFTP(r)) {
        // One "/" after the port: the path is taken from the directory the session starts in.
        return fmt::format("sftp://{}@{}:{}/{}/{}", r.FTPUser, r.FTPHost,
                           r.FTPPort.empty() ? "22" : r.FTPPort,
                           trimSlashes(r.FTPPath.empty() ? "/backups" : r.FTPPath), segment);
    }
    return joinPaths({cfg->backupLocalPath, segment});
}

ResticEnv RecoveryHandler::buildEnv(const std::string& repo, const RecoveryRequest& r) const {
    return BackupHandler{.cfg = cfg}.buildEnv(repo, RepoTarget{.target = r.Target,
                                                               .s3AccessKey = r.S3AccessKey,
                                                               .s3SecretKey = r.S3SecretKey,
                                                               .resticPassword = r.ResticPassword});
}

// Returns the first refusal it meets; nothing means the request may be used.
std::optional<RecoveryRefusal> checkRecoveryRequest(const RecoveryRequest& r,
                                                    bool snapshotChecked) {
    // An empty id passes because it stands for "latest".
    if (snapshotChecked && !r.SnapshotID.empty() &&
        !RE2::FullMatch(r.SnapshotID, patterns::snapshotIDPattern())) {
        return RecoveryRefusal{400, "invalid snapshot id", "Ungültige Snapshot-ID"};
    }
    // Only the sftp address is built from user, host and port, so the other targets are done here.
    if (!overSFTP(r)) return std::nullopt;
    if (!r.FTPHost.empty() && !RE2::FullMatch(r.FTPHost, patterns::sshHostPattern())) {
        return RecoveryRefusal{400, "invalid sftp host", "Ungültige Anfrage"};
    }
    // Both stand in the address beside the host: an "@", "/" or ":" would move restic's ssh
    // connection to another host or port.
    if (!RE2::FullMatch(r.FTPUser, patterns::sshUserPattern())) {
        return RecoveryRefusal{400, "invalid sftp user", "Ungültige Anfrage"};
    }
    // An empty port passes because repoURL then writes 22.
    if (!r.FTPPort.empty() && !net::parsePortNumber(r.FTPPort)) {
        return RecoveryRefusal{400, "invalid sftp port", "Ungültige Anfrage"};
    }
    return std::nullopt;
}

Result<void> resticRestore(std::stop_token stop, const ResticEnv& env, const std::string& snapshot,
                           const std::string& target, std::string_view include) {
    std::vector<std::string> argv{"restic", "restore", snapshot, "--target", target};
    // Without an include the whole snapshot is restored.
    if (!include.empty()) argv.insert(argv.end(), {"--include", std::string(include)});
    exec::CheckedRun ran = exec::runChecked(
        std::move(argv), {.env = env, .capture = exec::Capture::combined, .stop = stop});
    if (!ran.ok()) return wrapf(*ran.failure, "restore: {1}: {0}", ran.result.out);
    return {};
}

// Visits a directory before its children, and the children in the byte order of their names. A
// link to a directory is reported with false and not entered, so links cannot lead the walk in
// circles or out of the root.
void walkLexically(const std::string& root,
                   const std::function<void(const std::filesystem::path&, bool)>& visit) {
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> children;
    // A directory that cannot be opened gives no children, as the iterator then starts at its end.
    // The entries are collected before sorting because directory_iterator promises no order.
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) children.push_back(e);
    std::ranges::sort(children, {}, [](const auto& e) { return e.path().filename().string(); });
    for (const auto& e : children) {
        // is_directory follows links, hence the second test.
        bool directory = e.is_directory(ec) && !e.is_symlink(ec);
        visit(e.path(), directory);
        if (directory) walkLexically(e.path().string(), visit);
    }
}

// The last match of the walk wins, since each match overwrites the one before: of "state-1" and
// "state-2" side by side it returns "state-2". Names compare as text, so "state-9" beats
// "state-10". The root itself is not looked at.
std::optional<std::string> findStateDir(const std::string& root, std::string_view prefix) {
    std::optional<std::string> found;
    walkLexically(root, [&](const std::filesystem::path& path, bool directory) {
        if (directory && path.filename().string().starts_with(prefix)) found = path.string();
    });
    return found;
}

}  // namespace tamrel::backup::dr
