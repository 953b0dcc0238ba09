/*
 * Reads and rewrites the bind-address setting in the text of a server configuration, without
 * touching a file. Reader and writer split the text into lines and share one test for which lines
 * count.
 */
#include "hostadmin/mysql_remote/bind_address.hpp"

#include <vector>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::hostadmin {

namespace {

// A commented line such as "#bind-address = *" does not match, since its trimmed text begins with
// "#".
bool namesBindAddress(std::string_view line) {
    return text::trimSpace(line).starts_with("bind-address");
}

}  // namespace

bool listensOnAllAddresses(std::string_view serverConfig) {
    bool all = false;
    for (std::string_view line : text::splitOn(serverConfig, '\n')) {
        size_t eq = line.find('=');
        if (!namesBindAddress(line) || eq == std::string_view::npos) continue;
        std::string_view value = text::trimSpace(line.substr(eq + 1));
        all = value == "0.0.0.0" || value == "*";
    }
    return all;
}

std::string managedBindAddressLine(bool remote) {
    return std::string("bind-address            = ") + (remote ? "0.0.0.0" : "127.0.0.1");
}

std::string withBindAddress(std::string_view serverConfig, bool remote) {
    // The views in lines may point into this string, so it must live until the result is joined.
    const std::string managed = managedBindAddressLine(remote);
    std::vector<std::string_view> lines = text::splitOn(serverConfig, '\n');
    bool replaced = false;
    for (std::string_view& line : lines) {
        if (!namesBindAddress(line)) continue;
        line = managed;
        replaced = true;
    }
    if (!replaced) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (text::trimSpace(lines[i]) != "[mysqld]") continue;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, managed);
            break;
        }
    }
    std::string out;
    // Newlines go only between lines: "a\n" split into "a" and "" joins back to "a\n".
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace tamrel::hostadmin
