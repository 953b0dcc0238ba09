/*
 * Turns the text the ip tool prints into the facts the takeover acts on: a route's interface and
 * source address, the number of default routes, and the state of one address.
 */
#include "hostadmin/failover_ip/ip_output.hpp"

#include <vector>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::hostadmin {

std::optional<std::string> routeField(std::string_view routeGet, std::string_view key) {
    // With -o, ip prints a backslash where a record's line would break, so it separates fields
    // just as a blank does.
    std::vector<std::string_view> fields = text::splitFields(routeGet, " \t\r\n\\");
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != key) continue;
        if (i + 1 < fields.size()) return std::string(fields[i + 1]);
        return std::nullopt;
    }
    return std::nullopt;
}

int defaultRouteLines(std::string_view routeShow) {
    int count = 0;
    // Empty output counts 0, and the indented "nexthop" lines of a multipath route add nothing to
    // its one "default" line.
    for (std::string_view line : text::splitOn(text::trimSpace(routeShow), '\n')) {
        if (text::trimSpace(line).starts_with("default")) ++count;
    }
    return count;
}

AddressState addressStateIn(std::string_view addrShow, const FailoverAddress& address) {
    bool found = false;
    for (std::string_view line : text::splitOn(addrShow, '\n')) {
        std::vector<std::string_view> fields = text::splitFields(line, " \t\r\\");
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
            // An IPv4-mapped IPv6 entry is no IPv4 address on the interface.
            if (fields[i] != (address.ipv4 ? "inet" : "inet6")) continue;
            std::string_view listed = fields[i + 1].substr(0, fields[i + 1].find('/'));
            if (!sameAddress(listed, address)) continue;
            // Tested before "tentative" because a line can carry both flags, and addrUsable would
            // keep polling on a tentative result.
            if (line.find("dadfailed") != std::string_view::npos) return AddressState::dadfailed;
            if (line.find("tentative") != std::string_view::npos) return AddressState::tentative;
            found = true;
        }
    }
    return found ? AddressState::usable : AddressState::notPresent;
}

std::string_view stateText(AddressState state) {
    switch (state) {
        case AddressState::usable:
            return "";
        case AddressState::dadfailed:
            return "dadfailed";
        case AddressState::tentative:
            return "tentative";
        case AddressState::notPresent:
            return "address_not_present";
    }
    return "";
}

}  // namespace tamrel::hostadmin
