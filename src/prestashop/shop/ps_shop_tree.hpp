#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::prestashop {

// One shop directory inside a customer's home. Root reads everything of it beneath the home,
// never through a link the customer placed, regular files only and bounded, since every file
// and directory there is the customer's to change.
struct ShopTree {
    std::string home;  // "/var/www/customers/<user>", trusted
    std::string dir;   // the shop's directory, cleaned, the home itself or below it

    // `relative` (such as "app/config/parameters.php") below the shop directory, relative to
    // the home.
    std::string beneathHome(std::string_view relative) const;

    // The content of a regular file, or nothing when it is missing, a link, too large or
    // unreadable.
    std::optional<std::string> readText(std::string_view relative) const;

    // True when `relative` is a regular file (reached without a link).
    bool hasFile(std::string_view relative) const;

    // The names of the directories (not links to one) in `relative` ("" for the shop directory
    // itself), in byte order; empty when it cannot be listed.
    std::vector<std::string> directories(std::string_view relative) const;
};

// The first capture group of `pattern` in `content`, or an empty text when nothing matches.
std::string firstMatch(std::string_view content, std::string_view pattern);

}  // namespace tamrel::prestashop
