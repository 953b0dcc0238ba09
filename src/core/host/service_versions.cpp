/*
 * Runs each service's own program and cuts the version out of what it prints. The parse functions
 * run the command and pass its text to the matching FromOutput function, which touches nothing
 * outside its argument. Where a marker or a version-like field is looked for and not found, the
 * whole trimmed text is returned, so an unfamiliar banner still reaches the caller.
 */
#include "core/host/service_versions.hpp"

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

namespace {

constexpr std::string_view spaces = " \t\n\r\v\f";

// The text after the first `marker` up to the first `stop` (or the end), trimmed; nothing when
// `marker` is absent.
std::optional<std::string_view> after(std::string_view text, std::string_view marker, char stop) {
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    // Without a `stop`, find gives npos and substr keeps the whole rest.
    return text::trimSpace(rest.substr(0, rest.find(stop)));
}

}  // namespace

// The slash in the marker skips the leading "nginx version:". Everything after the marker is kept,
// so "nginx/1.18.0 (Ubuntu)" gives "1.18.0 (Ubuntu)".
std::string nginxVersionFromOutput(std::string_view stderrText) {
    std::string_view text = text::trimSpace(stderrText);
    size_t at = text.find("nginx/");
    return std::string(at == std::string_view::npos ? text : text.substr(at + 6));
}

// "Distrib" is tried before "from", and the text up to the comma is kept with its suffix, as in
// "10.11.6-MariaDB".
std::string mariaDBVersionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    if (auto v = after(text, "Distrib ", ',')) return std::string(*v);
    if (auto v = after(text, "from ", ',')) return std::string(*v);
    return std::string(text);
}

std::string postfixVersionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    size_t at = text.find("= ");
    return std::string(at == std::string_view::npos ? text : text::trimSpace(text.substr(at + 2)));
}

// A text without white space is returned whole, because find_first_of then gives npos.
std::string dovecotVersionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    return std::string(text.substr(0, text.find_first_of(spaces)));
}

// Goes through the fields from the left: in "PowerDNS Authoritative Server 4.7.3 (C) 2001" three
// words are passed over and "4.7.3" is returned. A bare year has no dot and would not be taken.
std::string powerDNSVersionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    for (std::string_view rest = text; !rest.empty();) {
        size_t start = rest.find_first_not_of(spaces);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(spaces);
        std::string_view field = rest.substr(0, end);
        if (field.front() >= '0' && field.front() <= '9' &&
            field.find('.') != std::string_view::npos) {
            return std::string(field);
        }
        // After the last field `end` is npos, on which substr would throw; the empty view ends the
        // loop instead.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return std::string(text);
}

// The version is on standard error, so this reads result.err and has to check and log a failed run
// itself, where the other queries use outputOrWarn().
std::string parseNginxVersion() {
    exec::CheckedRun run = exec::runChecked({"nginx", "-v"});
    if (!run.ok()) {
        logWarn("failed to get nginx version", {{"error", *run.failure}});
        return {};
    }
    return nginxVersionFromOutput(run.result.err);
}

std::string parseMariaDBVersion() {
    return mariaDBVersionFromOutput(exec::runChecked({"mysql", "--version"}).outputOrWarn());
}

std::string parsePostfixVersion() {
    return postfixVersionFromOutput(exec::runChecked({"postconf", "mail_version"}).outputOrWarn());
}

std::string parseDovecotVersion() {
    return dovecotVersionFromOutput(exec::runChecked({"dovecot", "--version"}).outputOrWarn());
}

std::string parsePowerDNSVersion() {
    // The server prints its banner on standard error and its exit status means nothing here.
    exec::CheckedRun server = exec::runChecked({"pdns_server", "--version"});
    std::string_view banner = server.said();
    // pdnsutil is run only when the server said nothing.
    if (!banner.empty()) return powerDNSVersionFromOutput(banner);
    return powerDNSVersionFromOutput(exec::runChecked({"pdnsutil", "version"}).outputOrWarn());
}

}  // namespace tamrel::host
