/*
 * Finds the main cluster's configuration directory and builds or searches the texts that decide
 * whether an address is already admitted. Nothing here writes a file or changes the firewall: the
 * callers pass in the pg_hba.conf text and the nft listing and act on the answer.
 */
#include "databases/pgadmin/pg_remote_access.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/fs/glob_paths.hpp"
#include "core/nft/nft_listing.hpp"
#include "core/text/split.hpp"
#include "databases/pgadmin/pg_upgrade_state.hpp"

namespace tamrel::databases {

namespace {

// Version names ordered part by part: two numeric parts as numbers, anything else as text.
bool versionLess(std::string_view a, std::string_view b) {
    auto left = text::splitOn(a, '.');
    auto right = text::splitOn(b, '.');
    for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        std::optional<int> x = pgWholeNumber(left[i]), y = pgWholeNumber(right[i]);
        bool numeric = x && y;
        // The first part that differs decides: "9.6" against "9.10" passes the equal 9 and then
        // finds 6 below 10, where text order would say the opposite.
        if (numeric ? *x != *y : left[i] != right[i]) return numeric ? *x < *y : left[i] < right[i];
    }
    // All shared parts are equal, so the shorter name comes first: "15" before "15.1".
    return left.size() < right.size();
}

}  // namespace

Result<std::string> pgMainConfDir(const std::string& root) {
    std::vector<std::string> confs = fs::globPaths(root + "/*/main/postgresql.conf");
    if (confs.empty()) return fail("no PostgreSQL cluster configured");
    auto versionOf = [&](const std::string& conf) {
        // Skips the root and its slash, so "<root>/15/main/postgresql.conf" gives "15". The view
        // points into `conf` and is valid only as long as that string.
        std::string_view rest = std::string_view(conf).substr(root.size() + 1);
        return rest.substr(0, rest.find('/'));
    };
    // The maximum may be dereferenced because an empty list has returned above.
    const std::string& newest = *std::ranges::max_element(confs, [&](const auto& a, const auto& b) {
        return versionLess(versionOf(a), versionOf(b));
    });
    return std::filesystem::path(newest).parent_path().string();
}

std::string pgRemoteHBALine(std::string_view address) {
    // The /32 admits exactly one IPv4 address.
    return fmt::format("host\tall\tall\t{}/32\tscram-sha-256\t# tamrel-remote-access", address);
}

bool pgHBAHasAddress(std::string_view hba, std::string_view address) {
    const std::string wanted = fmt::format("{}/32", address);
    return std::ranges::any_of(text::splitOn(hba, '\n'), [&](std::string_view line) {
        // Carriage return is among the separators, so a file with CRLF line ends is matched as
        // well.
        auto fields = text::splitFields(line, " \t\r\v\f");
        return std::ranges::find(fields, wanted) != fields.end();
    });
}

bool pgRemoteRuleListed(std::string_view inputChainListing, std::string_view address) {
    return std::ranges::any_of(
        nft::parseNftTextOutput(inputChainListing, "input"), [&](const nft::parsedRule& rule) {
            return rule.Source == address && rule.Comment == pgRemoteRuleComment;
        });
}

}  // namespace tamrel::databases
