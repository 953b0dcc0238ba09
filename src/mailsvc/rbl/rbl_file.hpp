#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::mailsvc {

// One DNS blocklist Rspamd looks connecting servers up in.
struct rblEntry {
    std::string ID;      // the name of its block in the RBL file
    std::string Name;    // display name; not stored in the file
    std::string RBL;     // the DNS zone queried
    std::string Symbol;  // the Rspamd symbol added on a hit
    bool Enabled = false;
    // Set (true) on a list that is not one of the catalogue, and only there, so that an answer
    // names no catalogue list "custom"; not stored in the file.
    std::optional<bool> Custom;

    static constexpr auto fields() {
        using R = rblEntry;
        return std::tuple{field("id", &R::ID),           field("name", &R::Name),
                          field("rbl", &R::RBL),         field("symbol", &R::Symbol),
                          field("enabled", &R::Enabled), leftOutWhenEmpty("custom", &R::Custom)};
    }
};

// The catalogue of well-known blocklists the panel shows, in its order.
const std::vector<rblEntry>& defaultRBLs();

// The RBL file (/etc/rspamd/local.d/rbl.conf) for `entries` in their order: the header, then one
// block a list under "rbls". An entry whose zone is empty after trimming is left out; an empty id
// becomes the zone with "." and "-" replaced by "_", an empty symbol "RBL_" and that, in upper
// case. The values must have passed rblEntryRefusal.
std::string renderRBLFile(const std::vector<rblEntry>& entries);

// Why `entry` cannot be written into the RBL file, or nothing: its id, trimmed zone or symbol
// holds a character other than an ASCII letter, a digit, ".", "-" or "_" (the file carries them
// as a block name and as double-quoted values).
std::optional<std::string> rblEntryRefusal(const rblEntry& entry);

// Whether the block named `id` (a line that, trimmed, is the id, a blank and "{") switches its
// list off: an uncommented line of the block, trimmed, begins with "enabled" and holds "false".
// The name is matched whole, so a block whose name merely ends with `id` never decides.
bool rblBlockDisabled(std::string_view fileText, std::string_view id);

// Whether the file has a block named `id`, matched as rblBlockDisabled matches it.
bool hasRBLBlock(std::string_view fileText, std::string_view id);

// The lists of the file that are not in the catalogue, in file order, each custom and named by its
// zone; "enabled" is on unless an "enabled" line without "true" says otherwise; a block without
// a zone is dropped.
std::vector<rblEntry> parseCustomRBLs(std::string_view fileText);

// The text between the first and the last double quote of `line`; empty with fewer than two.
std::string extractQuotedValue(std::string_view line);

// The catalogue with the switches the file gives, then the custom lists of the file; the
// catalogue alone when there is no file text.
std::vector<rblEntry> rblConfigFrom(std::optional<std::string_view> fileText);

}  // namespace tamrel::mailsvc
