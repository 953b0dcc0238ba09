#pragma once

#include <string>
#include <vector>

namespace tamrel::backup {

// What the scopes "mail" and "full" save: "/var/mail/vhosts/<domain>" and "/var/vmail/<domain>"
// of each domain, then, for a `serverWide` backup only, "/var/vmail/sieve", each only when it
// exists. The server's sieve scripts serve every mailbox: they are no customer's.
std::vector<std::string> mailBackupPaths(const std::vector<std::string>& domains, bool serverWide);

// What "ssl" and "full" save: the certbot live directory of each name that has one, then the
// renewal file of each name that has one.
std::vector<std::string> certificateBackupPaths(const std::vector<std::string>& domains);

// What "config" and "full" save of the customer `user`: the site vhosts, custom directives,
// htpasswd includes, error documents and sub-path includes of nginx, then the PHP-FPM pools of
// the versions 8.1 to 8.4. A file named for a longer customer name (alice-x, alice_x for alice)
// belongs to that customer and is left out.
std::vector<std::string> configurationBackupPaths(const std::string& user);

}  // namespace tamrel::backup
