#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/proftpd/proftpd_paths.hpp"

namespace tamrel::ftp {

// ProFTPD's user file of the customers' FTP accounts: one account per line in the layout of the
// system password file (name:hash:uid:gid:FTP User:home:/bin/false). ProFTPD reads it at every
// login. A line belongs to account N when it begins with "N:"; every other line (comments, blank
// lines, an administrator's lines) is kept as it stands and in its place.
inline constexpr const char* ftpPasswdPath = proftpd::passwdFile();

// The numeric owner and group an account runs as.
struct FTPOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Serialises the account routes' edits of the user file: existence test, hashing, edit and
// reload happen under it, so two creates of one name cannot both append.
std::mutex& ftpPasswdLock();

// Whether `line` is a line of account `name`.
bool isAccountLine(std::string_view line, std::string_view name);

// The line of a new account, ended by a line feed.
std::string ftpUserLine(std::string_view name, std::string_view hash, FTPOwner owner,
                        std::string_view home);

// `content` without the lines of account `name`; a final line feed stays.
std::string withoutFTPUser(std::string_view content, std::string_view name);

// `content` with `hash` in the second field of every seven-field line of account `name` (a line
// of the account with fewer fields stays as it is); nullopt when no line of the account is there.
std::optional<std::string> withFTPPassword(std::string_view content, std::string_view name,
                                           std::string_view hash);

// True when the user file holds a line of account `name`; a file that cannot be read holds none.
bool ftpUserExists(std::string_view name);

// Appends the account's line, running as `owner`, to the user file, which is made with mode 0640
// when missing (a missing /etc/proftpd fails). A file whose last line lacks its line feed gets
// one first, so the new line never joins an administrator's line. Failures:
// "open ftpd.passwd: <why>", "write ftpd.passwd: <why>".
Result<void> appendFTPUser(std::string_view name, std::string_view hash, std::string_view home,
                           FTPOwner owner);

// Replaces the user file's content: written aside and renamed over the old one, keeping its mode
// and owner (0640 when it is made). Failure: "write ftpd.passwd: <why>".
Result<void> rewriteFTPPasswd(std::string_view content);

// Removes the lines of account `name`. The file is written aside and renamed over the old one,
// keeping its mode and owner, so a login meanwhile reads the old or the new file and a failed
// write loses nothing. Failures: "read ftpd.passwd: <why>", "write ftpd.passwd: <why>".
Result<void> removeFTPUser(std::string_view name);

// Puts `hash` into the account's lines (see withFTPPassword), written as removeFTPUser writes.
// Failures: "read ftpd.passwd: <why>", "user <name> not found in ftpd.passwd" (nothing written),
// "write ftpd.passwd: <why>".
Result<void> updateFTPPassword(std::string_view name, std::string_view hash);

}  // namespace tamrel::ftp
