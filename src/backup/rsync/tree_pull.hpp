#pragma once

#include <optional>
#include <string>

#include "backup/rsync/rsync_pull.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// Copies the request's tree here with rsync over SSH; the request's fields have passed
// rsyncRequestError. A destination only root can change is mirrored into by name; one in a
// customer's tree is pulled into a private stage first and mirrored into place as its owner
// (owner_user, else the tree's owner). The key file, when there is one, is gone before the
// function returns; the password only reaches sshpass's environment. `knownHosts` is the SSH
// known-hosts file; unset: the agent's own, made when missing. Every refusal has an empty
// message: 400 "invalid dest_path", "owner_user required for a dest_path that a customer can
// write", "invalid base64 for ssh_key_b64", "either ssh_password or ssh_key_b64 is required";
// 500 "create dest directory: …", the key file's errors, and "rsync failed: <error>" with the
// output as data {"output": …}.
Outcome<> pullTree(const RsyncRequest& request,
                   const std::optional<std::string>& knownHosts = std::nullopt);

}  // namespace tamrel::backup
