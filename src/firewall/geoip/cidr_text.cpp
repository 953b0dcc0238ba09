/*
 * Reads address lists in two forms, a JSON prefix document or plain text with one entry per line,
 * and sorts the entries into IPv4 and IPv6. Both paths check an entry with net::isIPOrCIDR and
 * choose its family through isIPv4Entry; what does not pass is skipped without an error.
 */
#include "firewall/geoip/cidr_text.hpp"

#include <iterator>

#include "core/json/json.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::firewall {

namespace {

// An empty target takes over the whole vector; otherwise the strings are moved one by one, leaving
// the source with moved-from entries.
void moveInto(std::vector<std::string>& to, std::vector<std::string>& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A JSON prefix value: an address with a prefix length, added to the list of its family.
void addPrefix(const Json& value, CidrLists& into) {
    if (!value.is_string()) return;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('/') == std::string::npos || !net::isIPOrCIDR(text)) return;
    (isIPv4Entry(text) ? into.v4 : into.v6).push_back(text);
}

}  // namespace

void CidrLists::append(CidrLists&& more) {
    moveInto(v4, more.v4);
    moveInto(v6, more.v6);
}

bool isIPv4Entry(std::string_view entry) {
    auto canonical = net::canonicalIPOrCIDR(entry);
    return canonical && canonical->find(':') == std::string::npos;
}

std::string nftElement(std::string_view entry) {
    return net::canonicalIPOrCIDR(entry).value_or(std::string(entry));
}

bool splitCIDRToken(std::string_view token, CidrLists& into) {
    if (token.empty() || token.starts_with('#') || !net::isIPOrCIDR(token)) return false;
    (isIPv4Entry(token) ? into.v4 : into.v6).emplace_back(token);
    return true;
}

CidrLists parseCIDRSource(std::string_view document) {
    CidrLists lists;
    Json parsed = Json::parse(document, nullptr, false);
    if (parsed.is_object()) {
        auto prefixes = parsed.find("prefixes");
        if (prefixes != parsed.end() && prefixes->is_array() && !prefixes->empty()) {
            for (const Json& element : *prefixes) {
                if (!element.is_object()) continue;
                for (const char* key : {"ipv4Prefix", "ipv6Prefix"}) {
                    if (auto it = element.find(key); it != element.end()) addPrefix(*it, lists);
                }
            }
            // A non-empty prefixes list settles the form: even if none of its elements was usable,
            // the text is not read again line by line.
            return lists;
        }
    }
    for (std::string_view line : text::splitOn(document, '\n')) {
        // Entries from earlier lines are kept. The length is tested before trimming, so
        // surrounding spaces count.
        if (line.size() > maxListLineBytes) break;
        splitCIDRToken(text::trimSpace(line), lists);
    }
    return lists;
}

}  // namespace tamrel::firewall
