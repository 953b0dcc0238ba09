#include "mailsvc/rbl/rbl_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr std::string_view rblFileHeader =
    "# RBL configuration — managed by tamrel Sitedesk\n"
    "# Do not edit manually, changes will be overwritten.\n"
    "\n"
    "rbls {\n";

bool isCatalogueId(std::string_view name) {
    return std::ranges::any_of(defaultRBLs(), [&](const rblEntry& e) { return e.ID == name; });
}

// The name a trimmed line opens a block with: the line without its final "{", trimmed; nothing
// when the line opens no block.
std::optional<std::string_view> blockName(std::string_view trimmed) {
    if (!trimmed.ends_with('{')) return std::nullopt;
    return text::trimSpace(trimmed.substr(0, trimmed.size() - 1));
}

// The lines of the block named `id` after its opening line, up to the line that closes it; none
// when there is no such block.
std::optional<std::vector<std::string_view>> rblBlockLines(std::string_view fileText,
                                                           std::string_view id) {
    const std::vector<std::string_view> lines = text::splitOn(fileText, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        if (blockName(text::trimSpace(lines[i])) != id) continue;
        std::vector<std::string_view> block;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j].find('}') != std::string_view::npos) break;
            block.push_back(text::trimSpace(lines[j]));
        }
        return block;
    }
    return std::nullopt;
}

std::string underscored(std::string_view zone) {
    std::string out(zone);
    std::ranges::replace(out, '.', '_');
    std::ranges::replace(out, '-', '_');
    return out;
}

std::string upperAscii(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    return text;
}

bool fileSafe(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_';
    });
}

}  // namespace

const std::vector<rblEntry>& defaultRBLs() {
    static const std::vector<rblEntry> catalogue{
        {"spamhaus_zen", "Spamhaus ZEN", "zen.spamhaus.org", "RBL_SPAMHAUS_ZEN", true},
        {"barracuda", "Barracuda", "b.barracudacentral.org", "RBL_BARRACUDA", false},
        {"spamcop", "SpamCop", "bl.spamcop.net", "RBL_SPAMCOP", true},
        {"sorbs", "SORBS", "dnsbl.sorbs.net", "RBL_SORBS", false},
        {"nixspam", "NiX Spam (DE)", "ix.dnsbl.manitu.net", "RBL_NIXSPAM", true},
        {"uceprotect1", "UCEPROTECT Level 1", "dnsbl-1.uceprotect.net", "RBL_UCEPROTECT1", false},
        {"spamrats", "SpamRATS", "spam.spamrats.com", "RBL_SPAMRATS", false},
        {"abuseat", "Abuseat CBL", "cbl.abuseat.org", "RBL_ABUSEAT", false},
    };
    return catalogue;
}

std::string renderRBLFile(const std::vector<rblEntry>& entries) {
    std::string out(rblFileHeader);
    for (const rblEntry& entry : entries) {
        const std::string_view zone = text::trimSpace(entry.RBL);
        if (zone.empty()) continue;
        const std::string id = entry.ID.empty() ? underscored(zone) : entry.ID;
        const std::string symbol =
            entry.Symbol.empty() ? "RBL_" + upperAscii(underscored(zone)) : entry.Symbol;
        out += fmt::format(
            "    {} {{\n        enabled = {};\n        rbl = \"{}\";\n        symbol = \"{}\";\n"
            "    }}\n",
            id, entry.Enabled ? "true" : "false", zone, symbol);
    }
    out += "}\n";
    return out;
}

std::optional<std::string> rblEntryRefusal(const rblEntry& entry) {
    const std::pair<std::string_view, std::string_view> values[] = {
        {"id", entry.ID}, {"rbl", text::trimSpace(entry.RBL)}, {"symbol", entry.Symbol}};
    for (const auto& [key, value] : values) {
        if (!fileSafe(value)) {
            return fmt::format(
                "{} holds a character other than letters, digits, \".\", \"-\" "
                "and \"_\"",
                key);
        }
    }
    return std::nullopt;
}

bool rblBlockDisabled(std::string_view fileText, std::string_view id) {
    auto block = rblBlockLines(fileText, id);
    if (!block) return false;
    return std::ranges::any_of(*block, [](std::string_view line) {
        return !line.starts_with('#') && line.starts_with("enabled") &&
               line.find("false") != std::string_view::npos;
    });
}

bool hasRBLBlock(std::string_view fileText, std::string_view id) {
    return rblBlockLines(fileText, id).has_value();
}

std::vector<rblEntry> parseCustomRBLs(std::string_view fileText) {
    std::vector<rblEntry> custom;
    std::vector<std::string_view> lines = text::splitOn(fileText, '\n');
    for (std::string_view& line : lines) line = text::trimSpace(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "rbls {") continue;
        auto name = blockName(lines[i]);
        if (!name || isCatalogueId(*name)) continue;
        rblEntry entry{.ID = std::string(*name), .Enabled = true, .Custom = true};
        for (++i; i < lines.size() && lines[i] != "}"; ++i) {
            std::string_view line = lines[i];
            if (line.starts_with("enabled")) {
                entry.Enabled = line.find("true") != std::string_view::npos;
            } else if (line.starts_with("rbl")) {
                entry.RBL = extractQuotedValue(line);
            } else if (line.starts_with("symbol")) {
                entry.Symbol = extractQuotedValue(line);
            }
        }
        if (entry.RBL.empty()) continue;
        entry.Name = entry.RBL;
        custom.push_back(std::move(entry));
    }
    return custom;
}

std::string extractQuotedValue(std::string_view line) {
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string_view::npos || first == last) return "";
    return std::string(line.substr(first + 1, last - first - 1));
}

std::vector<rblEntry> rblConfigFrom(std::optional<std::string_view> fileText) {
    std::vector<rblEntry> entries = defaultRBLs();
    if (!fileText) return entries;
    for (rblEntry& entry : entries) {
        if (hasRBLBlock(*fileText, entry.ID))
            entry.Enabled = !rblBlockDisabled(*fileText, entry.ID);
    }
    std::ranges::move(parseCustomRBLs(*fileText), std::back_inserter(entries));
    return entries;
}

}  // namespace tamrel::mailsvc
