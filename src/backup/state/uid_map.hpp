#pragma once

#include <sys/types.h>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::backup::state {

// One customer account of "uid-map.json". password_hash is the account's field of /etc/shadow
// as it stands: it never reaches a log line.
struct UIDEntry {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string shell;
    std::string primary_group;
    std::string password_hash;
};

// One group of "group-map.json".
struct GroupEntry {
    std::string name;
    gid_t gid = 0;
};

// The accounts of `passwd` (the text of /etc/passwd) with a user id of 1000 or more whose home
// begins with `webRoot` (a plain text prefix), in file order, with the name of their group from
// `group` and their hash from `shadow` ("" for a file that could not be read or a missing line).
std::vector<UIDEntry> uidEntriesFrom(std::string_view passwd,
                                     std::optional<std::string_view> shadow,
                                     std::optional<std::string_view> group,
                                     std::string_view webRoot);

// One entry per distinct group id of `users`, by ascending id, named from `group` ("" when no
// line has the id).
std::vector<GroupEntry> groupEntriesFor(const std::vector<UIDEntry>& users,
                                        std::optional<std::string_view> group);

// The maps' file texts: a JSON array indented by two spaces, or null when there is no entry.
std::string uidMapText(const std::vector<UIDEntry>& users);
std::string groupMapText(const std::vector<GroupEntry>& groups);

// Reads the maps back; null counts as no entry. Failures name what is wrong with the text.
Result<std::vector<UIDEntry>> parseUIDMap(std::string_view text);
Result<std::vector<GroupEntry>> parseGroupMap(std::string_view text);

// Writes "uid-map.json" and then "group-map.json" into `dir` (mode 0600) from the host's
// /etc/passwd, /etc/shadow and /etc/group. Failures: the error of reading /etc/passwd, or of
// writing a map (the group map is not made when the user map fails).
Result<void> writeUIDMap(const Config& cfg, const std::string& dir);

}  // namespace tamrel::backup::state
