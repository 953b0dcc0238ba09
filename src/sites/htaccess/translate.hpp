#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::sites::htaccess {

// What an Apache .htaccess file becomes for nginx.
struct Translation {
    // The nginx directives and notes, trimmed; empty when nothing was translated or recognised.
    std::string nginx;
    // Every line left over for manual review, in file order, without its line end.
    std::vector<std::string> untranslated;
};

// Translates the few .htaccess constructs nginx needs from `text`: the WordPress and Joomla
// rewrite blocks and "Options -Indexes" become notes (the site vhost already does their work),
// Redirect and RedirectMatch lines with a status word become exact-match locations that return
// the redirect. RewriteEngine, RewriteBase, comments and blank lines vanish; every other line is
// listed untranslated. Pure: reads and changes nothing.
Translation Translate(std::string_view text);

}  // namespace tamrel::sites::htaccess
