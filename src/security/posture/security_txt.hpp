#pragma once

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::security {

// Where publishing or removing security.txt stopped.
enum class SecurityTxtStep {
    docRoot,    // the document root passes a symbolic link or a non-directory: refused
    directory,  // ".well-known" could not be made or is not a real directory
    write,      // "security.txt" could not be written (a link, a non-regular file, …)
    remove,     // "security.txt" could not be removed
};

struct SecurityTxtFailure {
    SecurityTxtStep step;
    Error error;
};

// Writes `content` unchanged to "<docRoot>/.well-known/security.txt". `webRoot` (cleaned, trusted,
// root's) is the only path resolved normally; `docRoot` is a cleaned path inside it, walked one
// element at a time without following any link, missing elements made 0755 and left to root.
// ".well-known" (0755 when made) and the file (0644 when made; an existing one keeps its mode)
// are given to `owner` through their handles when it is set; a failed chown is ignored.
std::expected<void, SecurityTxtFailure> publishSecurityTxt(
    const std::string& webRoot, const std::string& docRoot, const std::string& content,
    const std::optional<host::UserAccount>& owner);

// Removes "<docRoot>/.well-known/security.txt" (a link only as the link itself). Nothing to
// remove, a missing document root or ".well-known" included, is no failure.
std::expected<void, SecurityTxtFailure> removeSecurityTxt(const std::string& webRoot,
                                                          const std::string& docRoot);

}  // namespace tamrel::security
