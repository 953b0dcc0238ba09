#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "backup/targets/store_login_fields.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup::dr {

// The body of the recovery routes: the state repository's target, its password, and what to
// preview or restore. Of the store login, sftp and ftp targets use the FTP fields for the server
// reached over SFTP: its login and the directory of the repositories ("/backups" when empty); the
// FTP password is accepted, and no recovery operation reads it.
struct RecoveryRequest : StoreLoginFields {
    // "s3", "sftp" or "ftp"; anything else: a repository under BACKUP_LOCAL_PATH.
    std::string Target;
    // sftp and ftp targets: the SSH port of the server (text, "22" when empty).
    std::string FTPPort;
    std::string ResticPassword;
    // Empty: "latest".
    std::string SnapshotID;
    // Panel restore: skip the check that the host is empty.
    bool Force = false;
    // 0: the panel's repository; else the node's.
    std::uint64_t NodeServerID = 0;

    static constexpr auto fields() {
        using R = RecoveryRequest;
        return std::tuple_cat(std::tuple{requiredField("target", &R::Target)},
                              StoreLoginFields::fields(),
                              std::tuple{
                                  field("ftp_port", &R::FTPPort).atMost(65535),
                                  requiredField("restic_password", &R::ResticPassword).password(),
                                  field("snapshot_id", &R::SnapshotID),
                                  field("force", &R::Force),
                                  field("node_server_id", &R::NodeServerID),
                              });
    }
};

}  // namespace tamrel::backup::dr
