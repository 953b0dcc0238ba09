#include "backup/repo_address.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/path_join.hpp"

extern char** environ;

namespace tamrel::backup {

namespace {

std::string_view trimRight(std::string_view s, char c) {
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

std::string_view trimBoth(std::string_view s, char c) {
    s = trimRight(s, c);
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    return s;
}

}  // namespace

std::string repoSegment(std::uint64_t customerID, bool includePanelState, bool includeNodeState,
                        std::uint64_t nodeServerID) {
    if (includePanelState) return "_panel";
    if (includeNodeState) return fmt::format("_node_{}", nodeServerID);
    if (customerID != 0) return fmt::format("{}", customerID);
    return "server";
}

std::string s3RepoURL(std::string_view endpoint, std::string_view bucket, std::string_view path,
                      std::string_view segment) {
    endpoint = trimRight(endpoint, '/');
    if (endpoint.empty()) endpoint = defaultS3Endpoint;
    std::string url = fmt::format("s3:{}/{}", endpoint, bucket);
    // A path sent as "/" still counts: it leaves an empty element before the segment.
    if (!path.empty()) url += fmt::format("/{}", trimBoth(path, '/'));
    return fmt::format("{}/{}", url, segment);
}

std::string sftpRepoURL(std::string_view host, std::string_view user, std::string_view path,
                        std::string_view segment) {
    std::string_view base = trimRight(path, '/');
    if (base.empty()) base = "/backups";
    return fmt::format("sftp:{}@{}:{}/{}", user, host, base, segment);
}

std::string BackupHandler::repoURL(const RepoTarget& request) const {
    std::string segment = repoSegment(request.customerID, request.includePanelState,
                                      request.includeNodeState, request.nodeServerID);
    if (request.target == "s3") {
        return s3RepoURL(request.s3Endpoint, request.s3Bucket, request.s3Path, segment);
    }
    if (request.target == "sftp") {
        return sftpRepoURL(request.sftpHost, request.sftpUser, request.sftpPath, segment);
    }
    // FTP: restic works on the local staging copy, which is mirrored to and from the server.
    if (request.target == "ftp") return ftpStageDir(segment);
    return joinPaths({cfg->backupLocalPath, segment});
}

ResticEnv BackupHandler::buildEnv(const std::string& repo, const RepoTarget& request) const {
    ResticEnv added{"RESTIC_REPOSITORY=" + repo, "RESTIC_PASSWORD=" + request.resticPassword};
    if (request.target == "s3") {
        added.push_back("AWS_ACCESS_KEY_ID=" + request.s3AccessKey);
        added.push_back("AWS_SECRET_ACCESS_KEY=" + request.s3SecretKey);
    }
    // The request's values override same-named variables of the agent's environment. A child
    // reading its environment may take the first of two equal names, so the agent's are left out
    // rather than shadowed.
    auto overridden = [&](std::string_view entry) {
        return std::ranges::any_of(added, [&](const std::string& own) {
            std::string_view name = std::string_view(own).substr(0, own.find('=') + 1);
            return entry.starts_with(name);
        });
    };
    ResticEnv env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden(*entry)) env.emplace_back(*entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

}  // namespace tamrel::backup
