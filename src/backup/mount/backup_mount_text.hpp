#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// The body of POST /api/v1/backup/local-mount: an NFS or CIFS share to mount under the local
// backup path.
struct BackupMountRequest {
    std::string Type;
    std::string Server;
    std::string Share;
    std::string Username;
    std::string Password;
    std::string Options;

    static constexpr auto fields() {
        using R = BackupMountRequest;
        return std::tuple{field("type", &R::Type),         field("server", &R::Server),
                          field("share", &R::Share),       field("username", &R::Username),
                          field("password", &R::Password), field("options", &R::Options)};
    }
};

// Whether the fields that become lines of the mount unit or of the credentials file hold what
// could end a line or reach a shell or systemd's own quoting: server, share, user name and
// options none of line feed, carriage return, NUL, double and single quote, backtick, "$", ";"
// and "\"; the password no line break and no NUL (it is written as it is otherwise).
bool mountFieldsSafe(const BackupMountRequest& request);

// "//<server>/<share less one leading "/">" for CIFS, "<server>:<share>" for NFS.
std::string mountSource(std::string_view type, std::string_view server, std::string_view share);

// Why the first of the comma-separated `options` that would let files on the share run as setuid
// programs, act as device nodes or run at all is refused: "forbidden mount option: <option>
// (<why>)" for "suid", "dev", "exec", or "defaults", which implies them; unset when there is none.
// A later option overrides "nosuid,nodev,noexec", so such options are refused rather than
// overridden.
std::optional<std::string> forbiddenMountOption(std::string_view options);

// The fixed options of the type, then "nosuid,nodev,noexec" (a hostile or taken-over server can
// serve setuid-root files and device nodes), then the trimmed extra options when there are any,
// joined with commas.
std::string mountOptions(std::string_view type, std::string_view extra);

// The mount unit of the backup path. "%" in the description, the source and the options is
// written "%%", so systemd's specifiers cannot change what is mounted.
std::string renderBackupMountUnit(std::string_view mountPoint, std::string_view source,
                                  std::string_view type, std::string_view options);

// "username=<user>\npassword=<password>\n".
std::string renderCIFSCredentials(std::string_view user, std::string_view password);

// The file system type and source of the first line of a /proc/self/mounts text whose mount
// point is `path` (at least three fields, the third not empty).
struct MountLine {
    std::string fsType;
    std::string source;
};
std::optional<MountLine> findMountLine(std::string_view mounts, std::string_view path);

}  // namespace tamrel::backup
