#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::sitetools {

// The server-wide nginx settings the panel manages live in a file of their own,
// nginx::globalsConf(), which nginx reads through the include of conf.d in the http block of its
// main configuration.

// The values of a save; an empty one leaves its directive out.
struct WebGlobals {
    std::string workerConnections;  // only adds a note: the directive belongs in "events"
    std::string clientMaxBodySize;
    std::string gzip;  // "on" in any case adds the compressed types, gzip_vary and a minimum
    std::string serverTokens;
};

// The globals file a save writes: the header line, then each set directive with its value as
// given. The caller has refused values that hold a directive breaker.
std::string buildGlobalsText(const WebGlobals& values);

// The file the first start writes on a host without one: compression for the common text types
// (Debian's nginx.conf compresses text/html only).
std::string seedGlobalsText();

// The value of the last active (not commented) occurrence of `name` in an nginx configuration
// text, "" when there is none.
std::string extractNginxDirective(std::string_view text, std::string_view name);

// `text` with every active line of each directive of `names` commented out in the take-over form
// ("<indent># <name> <value>;  # disabled by tamrel — managed in conf.d/tamrel-globals.conf"),
// and the names that had such a line, in the given order.
struct TakenOver {
    std::string text;
    std::vector<std::string> names;
};
TakenOver commentOutStockDirectives(std::string_view text, const std::vector<std::string>& names);

}  // namespace tamrel::sitetools
