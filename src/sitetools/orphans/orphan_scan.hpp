#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::sitetools {

// What the host holds of one customer name that the panel may not know: its home under
// WEB_ROOT, its account and its shared PHP-FPM pools. Fields that do not apply keep their zero
// value.
struct OrphanEntry {
    std::string username;
    bool hasDir = false;   // something exists at WEB_ROOT/<name> (a link is followed)
    bool hasUser = false;  // /etc/passwd has a line for the name
    Json poolFiles;        // full paths of the name's shared pool files; null when none
    std::int64_t dirSize = 0;
    std::string dirMode;   // the home's nine permission bits as four octal digits ("0710")
    std::string dirOwner;  // "owner:group"
    std::string homeDir;   // the home field of the passwd line
    static constexpr auto fields() {
        return std::tuple{field("username", &OrphanEntry::username),
                          field("has_dir", &OrphanEntry::hasDir),
                          field("has_user", &OrphanEntry::hasUser),
                          field("pool_files", &OrphanEntry::poolFiles),
                          field("dir_size", &OrphanEntry::dirSize),
                          field("dir_mode", &OrphanEntry::dirMode),
                          field("dir_owner", &OrphanEntry::dirOwner),
                          field("home_dir", &OrphanEntry::homeDir).path()};
    }
};

// One line of /etc/passwd that has at least six colon-separated fields: the name (first field)
// and the home (sixth).
struct PasswdEntry {
    std::string_view name;
    std::string_view home;
};

// The lines of a passwd text with at least six fields, in order; other lines are left out.
std::vector<PasswdEntry> passwdEntries(std::string_view text);

// The names that may be customers of this host: the directories directly in WEB_ROOT (a link
// does not count), the users of the passwd text whose home lies below WEB_ROOT (not WEB_ROOT
// itself), and the "<name>.conf" pool files other than "www.conf" in the shared pool directories
// of PHP 8.0 to 8.4. What cannot be read adds nothing.
std::set<std::string> orphanCandidates(const Config& cfg, std::string_view passwdText);

// The entry of one name (the passwd text as read once by the caller).
OrphanEntry buildOrphanEntry(const Config& cfg, const std::string& name,
                             std::string_view passwdText);

// "owner:group" of `path` (a link is followed): the names of the owner and the group, or their
// numbers when the system knows no such name; "?:?" when the path cannot be examined.
std::string dirOwnerString(const std::string& path);

}  // namespace tamrel::sitetools
