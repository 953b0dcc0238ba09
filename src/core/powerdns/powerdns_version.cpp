/*
 * Finds the PowerDNS version by asking the server program first and its utility only when the
 * server said nothing, then picking the version out of the text field by field.
 */
#include "core/powerdns/powerdns_version.hpp"

#include "core/exec/checked_run.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

std::string powerDNSVersionFromOutput(std::string_view output) {
    constexpr std::string_view spaces = " \t\n\r\v\f";
    std::string_view text = text::trimSpace(output);
    for (std::string_view rest = text; !rest.empty();) {
        size_t start = rest.find_first_not_of(spaces);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(spaces);
        std::string_view field = rest.substr(0, end);
        // Both conditions are needed: in "12:00:00 Server 4.8.3" the time begins with a digit but
        // has no ".", so the scan goes on to "4.8.3".
        if (field.front() >= '0' && field.front() <= '9' &&
            field.find('.') != std::string_view::npos) {
            return std::string(field);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // With no matching field the whole trimmed text is returned, so empty output gives an empty
    // version.
    return std::string(text);
}

std::string parsePowerDNSVersion() {
    // The server prints its banner on standard error and its exit status means nothing here.
    exec::CheckedRun server = exec::runChecked({"pdns_server", "--version"});
    std::string_view banner = server.said();
    if (!banner.empty()) return powerDNSVersionFromOutput(banner);
    return powerDNSVersionFromOutput(exec::runChecked({"pdnsutil", "version"}).outputOrWarn());
}

}  // namespace tamrel::host
