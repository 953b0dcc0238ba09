/*
 * Builds the PHP script that renames a WordPress login and tells whether a login name is on a
 * short list of common ones. The script is a fixed template whose two marks are replaced by
 * encoded names; running it is left to the caller.
 */
#include "wordpress/users/wp_rename_admin.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"

namespace tamrel::wordpress {

namespace {

// The entries must stay in lower case, since isWeakAdminName lowers the name before it compares.
constexpr std::array<std::string_view, 8> weakAdminNames = {
    "admin", "administrator", "root", "webmaster", "test", "user", "wordpress", "wpadmin"};

// "@OLD@" and "@NEW@" stand for the names' base64 texts.
constexpr std::string_view renameTemplate = R"PHP(<?php
$old = base64_decode('@OLD@');
$new = base64_decode('@NEW@');
$user = get_user_by('login', $old);
if (!$user) {
    fwrite(STDERR, "user not found: " . $old . "\n");
    exit(1);
}
if (strtolower($new) !== strtolower($old) && get_user_by('login', $new)) {
    fwrite(STDERR, "username already taken: " . $new . "\n");
    exit(1);
}
global $wpdb;
$updated = $wpdb->update(
    $wpdb->users,
    array('user_login' => $new, 'user_nicename' => sanitize_title($new)),
    array('ID' => $user->ID)
);
if ($updated === false) {
    fwrite(STDERR, "database update failed: " . $wpdb->last_error . "\n");
    exit(1);
}
clean_user_cache($user->ID);
echo "OK";
)PHP";

// The mark must occur in the text: std::string::replace throws std::out_of_range when find returns
// npos. Only the first occurrence is replaced.
void putIn(std::string& text, std::string_view mark, std::string_view value) {
    text.replace(text.find(mark), mark.size(), text::encodeBase64(value));
}

}  // namespace

std::string renameAdminScript(std::string_view oldName, std::string_view newName) {
    std::string text(renameTemplate);
    // Base64 has no "@", so the text put in for the old name can't be taken for the "@NEW@" mark
    // searched next.
    putIn(text, "@OLD@", oldName);
    putIn(text, "@NEW@", newName);
    return text;
}

bool isWeakAdminName(std::string_view name) {
    // Whole names are compared: "Admin" is lowered to "admin" and found, while "admin1" is not.
    return std::ranges::find(weakAdminNames, text::toLowerAscii(name)) != weakAdminNames.end();
}

}  // namespace tamrel::wordpress
