/*
 * Turns the host's account databases into two JSON maps, one of customer accounts and one of their
 * groups, and reads such maps back. On the way out, accounts are filtered from the passwd text,
 * enriched from the shadow and group texts, and the group list is then derived from the accounts
 * that were kept. Only writeUIDMap touches files; the rest works on text passed in. Malformed
 * database lines are skipped, whereas a malformed map entry fails the whole map.
 */
#include "backup/state/uid_map.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>

#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/text/split.hpp"

namespace tamrel::backup::state {

namespace {

// Accepts a text only if all of it is a number that fits Id. from_chars stops at the first
// non-digit without an error, so the comparison with the end is what rejects "1000x"; a value too
// large is reported through ec.
template <class Id>
std::optional<Id> decimalId(std::string_view text) {
    Id value{};
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> all = text::splitOn(text, '\n');
    for (std::string_view& line : all) {
        // Without this, a file with CRLF line ends would leave a carriage return on the last
        // field, which in passwd is the shell.
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    return all;
}

// The transparent comparator std::less<> lets uidEntriesFrom look a name up by string_view without
// building a string. If a name occurs twice, the last line wins.
std::map<std::string, std::string, std::less<>> shadowHashes(
    std::optional<std::string_view> shadow) {
    std::map<std::string, std::string, std::less<>> hashes;
    if (!shadow) return hashes;
    for (std::string_view line : lines(*shadow)) {
        std::vector<std::string_view> fields = text::splitOn(line, ':');
        if (fields.size() >= 2) hashes[std::string(fields[0])] = std::string(fields[1]);
    }
    return hashes;
}

// Keyed by id, so when two groups share one id the name on the later line is kept.
std::map<gid_t, std::string> groupNames(std::optional<std::string_view> group) {
    std::map<gid_t, std::string> names;
    if (!group) return names;
    for (std::string_view line : lines(*group)) {
        std::vector<std::string_view> fields = text::splitOn(line, ':');
        if (fields.size() < 3) continue;
        if (auto gid = decimalId<gid_t>(fields[2])) names[*gid] = std::string(fields[0]);
    }
    return names;
}

// An empty array is written as null, which mapArray turns back into an empty array. Bytes that are
// not valid UTF-8 are replaced in the output; with the default handler dump would throw on them.
std::string mapText(const Json& array) {
    Json doc = array.empty() ? Json(nullptr) : array;
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::vector<UIDEntry> uidEntriesFrom(std::string_view passwd,
                                     std::optional<std::string_view> shadow,
                                     std::optional<std::string_view> group,
                                     std::string_view webRoot) {
    auto hashes = shadowHashes(shadow);
    auto names = groupNames(group);
    std::vector<UIDEntry> users;
    for (std::string_view line : lines(passwd)) {
        std::vector<std::string_view> f = text::splitOn(line, ':');
        // A passwd line has seven fields; blank and truncated lines end here, before the fixed
        // indexes below are used.
        if (f.size() < 7) continue;
        auto uid = decimalId<uid_t>(f[2]);
        auto gid = decimalId<gid_t>(f[3]);
        // With the web root "/var/www", an account with uid 1001 and home "/var/www/a" is kept,
        // while uid 999 with the same home, or uid 1001 with home "/home/a", is dropped.
        if (!uid || !gid || *uid < 1000 || !f[5].starts_with(webRoot)) continue;
        UIDEntry entry{.name = std::string(f[0]),
                       .uid = *uid,
                       .gid = *gid,
                       .home = std::string(f[5]),
                       .shell = std::string(f[6])};
        // An id without a group line leaves primary_group empty but keeps the account; the same
        // goes for a missing hash.
        if (auto it = names.find(*gid); it != names.end()) entry.primary_group = it->second;
        if (auto it = hashes.find(f[0]); it != hashes.end()) entry.password_hash = it->second;
        users.push_back(std::move(entry));
    }
    return users;
}

std::vector<GroupEntry> groupEntriesFor(const std::vector<UIDEntry>& users,
                                        std::optional<std::string_view> group) {
    auto names = groupNames(group);
    // The set removes duplicates and sorts: accounts with gids 1002, 1001, 1002 give the entries
    // 1001 and 1002.
    std::set<gid_t> ids;
    for (const UIDEntry& user : users) ids.insert(user.gid);
    std::vector<GroupEntry> groups;
    for (gid_t id : ids) {
        auto it = names.find(id);
        groups.push_back({.name = it == names.end() ? "" : it->second, .gid = id});
    }
    return groups;
}

// The keys must stay the same as those parseUIDMap asks for. A missing key is no error there, so a
// key renamed on one side only would silently read back as an empty value.
std::string uidMapText(const std::vector<UIDEntry>& users) {
    Json array = Json::array();
    for (const UIDEntry& u : users) {
        array.push_back({{"name", u.name},
                         {"uid", u.uid},
                         {"gid", u.gid},
                         {"home", u.home},
                         {"shell", u.shell},
                         {"primary_group", u.primary_group},
                         {"password_hash", u.password_hash}});
    }
    return mapText(array);
}

std::string groupMapText(const std::vector<GroupEntry>& groups) {
    Json array = Json::array();
    for (const GroupEntry& g : groups) array.push_back({{"name", g.name}, {"gid", g.gid}});
    return mapText(array);
}

namespace {

// The array of a map file; null counts as empty.
Result<Json> mapArray(std::string_view text) {
    // The last argument turns exceptions off: bad text yields a discarded value, checked next.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("invalid JSON");
    if (doc.is_null()) return Json::array();
    if (!doc.is_array()) return fail("not a JSON array");
    return doc;
}

// A missing or null key gives the empty value.
template <class T>
Result<T> member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return T{};
    if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) return it->get<std::string>();
    } else {
        // The range is checked before the cast, because 4294967296 cast to a 32-bit id would
        // become 0, the id of root. Negative and fractional numbers are not unsigned and end in
        // the error below.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
            return static_cast<T>(it->get<std::uint64_t>());
        }
    }
    // Only the key is named, so a value such as a password hash stays out of the error text.
    return failf("{}: wrong type", key);
}

}  // namespace

Result<std::vector<UIDEntry>> parseUIDMap(std::string_view text) {
    auto array = mapArray(text);
    if (!array) return std::unexpected(array.error());
    std::vector<UIDEntry> users;
    for (const Json& item : *array) {
        // This has to come before the member calls: find on a non-object just returns end(), so an
        // entry like 5 would pass as an account with empty fields.
        if (!item.is_object()) return fail("entry is not a JSON object");
        UIDEntry u;
        auto name = member<std::string>(item, "name");
        auto uid = member<uid_t>(item, "uid");
        auto gid = member<gid_t>(item, "gid");
        auto home = member<std::string>(item, "home");
        auto shell = member<std::string>(item, "shell");
        auto primary = member<std::string>(item, "primary_group");
        auto hash = member<std::string>(item, "password_hash");
        // The members are checked in a fixed order, so with several bad ones the first in this
        // order is reported, and no partial list is returned.
        if (!name) return std::unexpected(name.error());
        if (!uid) return std::unexpected(uid.error());
        if (!gid) return std::unexpected(gid.error());
        if (!home) return std::unexpected(home.error());
        if (!shell) return std::unexpected(shell.error());
        if (!primary) return std::unexpected(primary.error());
        if (!hash) return std::unexpected(hash.error());
        users.push_back({.name = *name,
                         .uid = *uid,
                         .gid = *gid,
                         .home = *home,
                         .shell = *shell,
                         .primary_group = *primary,
                         .password_hash = *hash});
    }
    return users;
}

// Reads all or nothing, like parseUIDMap: one bad entry discards the good ones before it.
Result<std::vector<GroupEntry>> parseGroupMap(std::string_view text) {
    auto array = mapArray(text);
    if (!array) return std::unexpected(array.error());
    std::vector<GroupEntry> groups;
    for (const Json& item : *array) {
        if (!item.is_object()) return fail("entry is not a JSON object");
        auto name = member<std::string>(item, "name");
        auto gid = member<gid_t>(item, "gid");
        if (!name) return std::unexpected(name.error());
        if (!gid) return std::unexpected(gid.error());
        groups.push_back({.name = *name, .gid = *gid});
    }
    return groups;
}

Result<void> writeUIDMap(const Config& cfg, const std::string& dir) {
    auto passwd = fs::readFile(host::passwdPath);
    // Without passwd there is nothing to list, so this failure is returned; an unreadable shadow
    // or group file only leaves hashes or names empty.
    if (!passwd) return std::unexpected(passwd.error());
    auto shadow = fs::readFile(host::shadowPath);
    auto group = fs::readFile(host::groupPath);
    // These views point into `shadow` and `group`, which must stay alive until the last map is
    // written.
    std::optional<std::string_view> shadowText, groupText;
    if (shadow) shadowText = *shadow;
    if (group) groupText = *group;
    std::vector<UIDEntry> users = uidEntriesFrom(*passwd, shadowText, groupText, cfg.webRoot);
    if (auto written = writeStateFile(dir, uidMapFile, uidMapText(users)); !written) {
        return written;
    }
    // Built from the same accounts and the same group text as the user map, so each gid in that
    // map has its entry here.
    return writeStateFile(dir, groupMapFile, groupMapText(groupEntriesFor(users, groupText)));
}

}  // namespace tamrel::backup::state
