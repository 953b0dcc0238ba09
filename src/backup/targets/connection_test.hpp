#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "backup/targets/target_fields.hpp"
#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/test: one target as the panel is about to save it. Unlike the
// other backup requests, ftp_port is a text.
struct TestConnectionRequest : TargetFields {
    std::string Target;
    std::string FTPPort;
    std::string LocalPath;

    static constexpr auto fields() {
        using R = TestConnectionRequest;
        return std::tuple_cat(std::tuple{requiredField("target", &R::Target)},
                              TargetFields::fields(),
                              std::tuple{field("ftp_port", &R::FTPPort).atMost(65535),
                                         field("local_path", &R::LocalPath).path()});
    }
};

// The verdict on a target: the answer's status, its "error" (none on success) and its German
// message.
struct ConnectionTestOutcome {
    int status = 200;
    std::optional<std::string> error;
    std::string message;
};

// Tries the target for real. S3 and SFTP: opens, or creates, the restic repository
// "_tamrel_connection_test" where the target keeps its repositories, with the password of the
// setting BACKUP_TEST_REPO_PASSWORD (the SFTP host's client block written first); these restic
// runs are not bound to `stop`. FTP: installs lftp when missing, logs in, makes the backup
// directory and lists it, bound to `stop`; the password reaches lftp only through its
// environment. Local: makes the directory (local_path, else BACKUP_LOCAL_PATH) with its parents,
// mode 0750, and writes nothing into it.
ConnectionTestOutcome testBackupTarget(const Config& cfg, const TestConnectionRequest& request,
                                       std::stop_token stop);

}  // namespace tamrel::backup
