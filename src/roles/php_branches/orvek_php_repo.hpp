#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The external multi-version PHP repository at `host` (a setting): its packages under
// https://<host>/php/, its signing key at https://<host>/php/apt.gpg.

// Whether `host` can stand in the repository's address and source line: a host name or an
// address, a port allowed. Anything else (blanks, a path, an empty text) would make every list
// naming "/php" look like the repository's, or a source line apt cannot read.
bool orvekPHPHostUsable(std::string_view host);

std::string orvekPHPKeyUrl(std::string_view host);

// The canonical list: "deb [signed-by=<its keyring>] https://<host>/php/ <codename> main\n".
std::string orvekPHPSourceList(std::string_view host, std::string_view codename);

// A source list as read from disk.
struct SourceListText {
    std::string path;
    std::string text;
};

// The repository's lists among `lists` (given in name order): those whose text holds the host
// followed by "/php", and the first line among them, trimmed, that begins with "deb ".
struct OrvekPHPLists {
    std::vector<std::string> paths;
    std::optional<std::string> debLine;
};
OrvekPHPLists findOrvekPHPLists(std::string_view host, const std::vector<SourceListText>& lists);

// The repository's own keyring: kept once in place; otherwise its key fetched (HTTPS only,
// size-bounded, dearmored), checked against `expected` when that names any, and written aside and
// renamed (ensureAptKeyring). A refused key carries ErrorCode::invalidInput.
Result<void> installOrvekPHPKey(std::string_view host, const std::vector<std::string>& expected);

// Writes the canonical list for `codename` (0644) unless it holds it already.
Result<void> writeOrvekPHPList(std::string_view host, std::string_view codename);

// Collapses the repository's source lists into the canonical one, keeping the first deb line of
// the first list and refreshing the index when a list was removed. With `setUp`, a host that has
// no list of the repository gets the key (installOrvekPHPKey with `expectedKey`) and the
// canonical list. Failures are logged or ignored.
void reconcileOrvekPHPRepo(const std::string& host, bool setUp,
                           const std::vector<std::string>& expectedKey);

}  // namespace tamrel::roles
