#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "ftp/accounts/ftp_passwd.hpp"

namespace tamrel::ftp {

// The ids an account with the home `home` runs as, or an error when none can be given.
using FTPHomeOwnerLookup = std::function<Result<FTPOwner>(const std::string& home)>;

// One account line that the repair changed.
struct RepairedFTPAccount {
    std::string user;
    FTPOwner owner;
};

// One account line running with the web server's uid or group whose home `lookup` refused: it
// stays as it is, and the start-up repair says so.
struct RefusedFTPAccount {
    std::string user;
    Error why;
};

struct FTPOwnerRepairs {
    std::vector<RepairedFTPAccount> repaired;
    std::vector<RefusedFTPAccount> refused;
};

// `content` with the ids of every account line of seven or more fields that runs with the web
// server's uid (33) or with its customer's uid but another group set to what `lookup` gives for
// its home; lines whose home `lookup` refuses, lines with any other uid and lines of other shapes
// stay as they are, and so does the file's line structure. `repairs` lists the changed lines and
// the refused ones that run with the web server's uid or group.
std::string withRepairedFTPOwners(std::string_view content, const FTPHomeOwnerLookup& lookup,
                                  FTPOwnerRepairs& repairs);

// The start-up repair of the user file: accounts made with the web server's ids, or with the
// home's group (www-data, which reaches into every customer's home) as their group, are given
// their customer's uid and own group (customerFTPHomeOwner); an account whose home the look-up
// refuses is logged (Warn) and left as it is. Writes and reloads ProFTPD (when it
// is active) only after a change; a file that cannot be read is left alone. Never fails.
void fixFTPAccountUIDs();

}  // namespace tamrel::ftp
