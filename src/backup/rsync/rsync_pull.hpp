#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/system/rsync: a directory tree to copy from another server over SSH.
struct RsyncRequest {
    std::string SourceHost;
    std::int64_t SourcePort = 0;
    std::string SourceUser;
    std::string SourcePath;
    std::string DestPath;
    std::string SSHPassword;
    std::string SSHKeyB64;
    std::string OwnerUser;
    std::vector<std::string> Excludes;

    static constexpr auto fields() {
        using R = RsyncRequest;
        return std::tuple{
            requiredField("source_host", &R::SourceHost),
            field("source_port", &R::SourcePort).range(0, 65535),
            requiredField("source_user", &R::SourceUser),
            requiredField("source_path", &R::SourcePath).path(),
            requiredField("dest_path", &R::DestPath).path(),
            field("ssh_password", &R::SSHPassword).password(),
            field("ssh_key_b64", &R::SSHKeyB64),
            field("owner_user", &R::OwnerUser),
            field("excludes", &R::Excludes),
        };
    }
};

// The first field that fails its check, as the route answers it ("invalid source_path",
// "invalid dest_path", "invalid source_host", "invalid source_user"); nothing when all pass. The
// destination must also be absolute (root's working directory is no place to copy to) and lie
// where pullDestinationAllowed lets a pull mirror.
std::optional<std::string> rsyncRequestError(const RsyncRequest& request);

// Whether owner_user is a name the copy may be given to (the field pattern, no leading "-").
bool rsyncOwnerUsable(std::string_view owner);

// "<user>@<host>:<path>/" and "<dest>/": the trailing "/" copies the contents of the source
// directory into the destination directory.
std::string rsyncSource(const RsyncRequest& request);
std::string rsyncDest(std::string_view path);

// The SSH port: source_port when it is one, else 22.
int rsyncPort(std::int64_t port);

// "--exclude=<entry>" for each entry of the exclusion pattern's alphabet, in order; others are
// left out.
std::vector<std::string> rsyncExcludeArgs(const std::vector<std::string>& excludes);

// The ssh command rsync runs (split by rsync at blanks): with the key file `keyFile` when it is
// not empty, accepting a new host key and refusing a changed one through `knownHosts`.
std::string rsyncSSHCommand(std::string_view keyFile, int port, std::string_view knownHosts);

// The options of every pull: archive, compression, the remote's device and special files left
// out, and so are its links that are absolute or lead out of the copied tree (--safe-links, which
// the receiving rsync applies); with an owner, the copy belongs to it and its directories get
// 0755 and files 0644 in the same run; without one it belongs to root and loses its set-uid and
// set-gid bits and the write right of group and others. Either way no owner, set-id bit or write
// right for others of the remote's choosing stays.
std::vector<std::string> rsyncPullOptions(std::string_view owner);

// Whether a pull may mirror into `destPath`: strictly below /srv, /var/www, /var/vmail, /home or
// /var/backups once cleaned, so never "/", a top-level directory or a system directory.
bool pullDestinationAllowed(std::string_view destPath);

}  // namespace tamrel::backup
