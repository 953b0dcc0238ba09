/*
 * Decides which privileges and which hosts a request may name, by comparing them with a fixed list
 * and a narrow form. A host that passes consists of "localhost", "%" or digits and dots, and
 * validateGrants returns nothing but keywords from the list.
 */
#include "databases/accounts/grant_rules.hpp"

#include <algorithm>
#include <array>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::databases {

namespace {

constexpr std::array<std::string_view, 10> allowedPrivileges = {
    "SELECT", "INSERT", "UPDATE", "DELETE",     "CREATE",
    "DROP",   "ALTER",  "INDEX",  "REFERENCES", "CREATE TEMPORARY TABLES"};

bool isOctet(std::string_view part) {
    // At most three digits keep the value at 999 or below, so the sum cannot overflow. "010"
    // passes as 10, "256" fails at the end.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        // Only a to z are changed, whatever the locale; bytes of other characters stay as they are
        // and then match no keyword.
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    });
    return out;
}

}  // namespace

std::span<const std::string_view> allowedGrantPrivileges() {
    return allowedPrivileges;
}

bool isAllowedGrantPrivilege(std::string_view keyword) {
    return std::ranges::find(allowedPrivileges, keyword) != allowedPrivileges.end();
}

bool isValidHost(std::string_view host) {
    if (host == "localhost" || host == "%") return true;
    auto parts = text::splitOn(host, '.');
    return parts.size() == 4 && std::ranges::all_of(parts, isOctet);
}

Result<std::vector<std::string>> validateGrants(const std::vector<std::string>& grants) {
    if (grants.empty()) return fail("at least one grant is required", ErrorCode::invalidInput);
    std::vector<std::string> normalised;
    normalised.reserve(grants.size());
    for (const std::string& entry : grants) {
        // Only the ends are trimmed: " create temporary tables " passes, but a doubled space
        // between the words does not.
        std::string keyword = upperAscii(text::trimSpace(entry));
        if (!isAllowedGrantPrivilege(keyword)) {
            return fail("invalid grant: " + entry, ErrorCode::invalidInput);
        }
        normalised.push_back(std::move(keyword));
    }
    return normalised;
}

}  // namespace tamrel::databases
