#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::sites {

// Whose site a set of custom nginx directives is for.
struct DirectiveOwner {
    std::string webRoot;
    // The customer; empty when the directives are only checked for no one in particular, and
    // their paths may then name any customer's home.
    std::string user;
    // The loopback ports of the customer's own applications and containers as the agent recorded
    // them (customerPassPorts); only these may be passed to when `user` is set.
    std::vector<unsigned> ports;
};

// Custom directives go into the customer's server blocks of a root-run nginx, where a directive
// can read or create files anywhere, pass requests to another customer's PHP or take over other
// sites. Refuses (ErrorCode::invalidInput, naming the directive) text that:
// - closes a block it did not open (it would leave the server block);
// - uses include, embedded languages (perl, js, lua), module loading, ModSecurity rule files,
//   temporary or cache directories, OpenSSL configuration commands, or changes the names,
//   ports or symbolic-link guard of the server;
// - uses shared cache zones or their keys, the variable $tamrel_cache_lang of the shared cache's
//   key included, the real-IP directives, or the server's resolver and certificate responders;
// - names a file or directory (root, alias, *_file, certificates and keys, *_store) outside the
//   customer's home, or a log outside its site log directory (sitelogs::siteLogDir), or builds
//   one from variables;
// - maps a request to a file (try_files, index, rewrite, error_page) through variables other
//   than the request's normalised path or regular-expression captures, or through "..";
// - passes requests anywhere but the customer's own PHP-FPM socket or a loopback TCP port of its
//   own applications (owner.ports; for no one in particular, any loopback port), and never to
//   the web server's own ports 80, 443 and 7080: the host's services on other loopback ports
//   (Rspamd's controller, a DNS server's API, other customers' applications) are no customer's.
// Everything else is left to nginx's own configuration test.
Result<void> checkCustomDirectives(std::string_view text, const DirectiveOwner& owner);

}  // namespace tamrel::sites
