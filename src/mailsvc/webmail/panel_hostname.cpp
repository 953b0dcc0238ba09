/*
 * Works out which host name the panel answers under by reading nginx vhost text line by line.
 * currentPanelHostname loads the enabled vhost and hands its text to panelHostnameFromVhost, which
 * turns to panelCertHostname over the same text when no usable server_name is found. Nothing is
 * kept between calls, so each one reads the file again.
 */
#include "mailsvc/webmail/panel_hostname.hpp"

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

template <class F>
void forEachPanelLine(std::string_view text, F each) {
    // A text that ends in a line feed gives no extra empty line, and the last line may lack one.
    while (!text.empty()) {
        size_t end = text.find('\n');
        each(text::trimSpace(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::string panelCertHostname(std::string_view vhostText) {
    const std::string lineagesBelow = std::string(letsencrypt::liveDir()) + "/";
    std::string found;
    forEachPanelLine(vhostText, [&](std::string_view line) {
        // The callback cannot stop the walk, so lines after the first hit are skipped here. The
        // space in the prefix keeps ssl_certificate_key lines out.
        if (!found.empty() || !line.starts_with("ssl_certificate ")) return;
        size_t at = line.find(lineagesBelow);
        if (at == std::string_view::npos) return;
        std::string_view rest = line.substr(at + lineagesBelow.size());
        size_t slash = rest.find('/');
        // With a live directory of /etc/letsencrypt/live,
        // "/etc/letsencrypt/live/a.example/fullchain.pem;" gives "a.example"; a path without a
        // lineage directory is passed over.
        if (slash == std::string_view::npos || slash == 0) return;
        found = rest.substr(0, slash);
    });
    if (!found.empty()) return found;
    auto fqdn = exec::runChecked({"hostname", "-f"});
    const std::string name(fqdn.output());
    if (fqdn.ok() && !name.empty() && fs::fileExists(letsencrypt::lineageChain(name))) return name;
    return {};
}

std::string panelHostnameFromVhost(std::string_view vhostText) {
    std::string found;
    bool sawServerName = false;
    forEachPanelLine(vhostText, [&](std::string_view line) {
        if (!found.empty() || !line.starts_with("server_name ")) return;
        // 12 is the length of "server_name "; from "server_name _ a.example;" the loop skips "_"
        // and takes "a.example".
        std::string_view names = text::trimSpace(line.substr(12));
        if (names.ends_with(';')) names.remove_suffix(1);
        while (!names.empty()) {
            names = text::trimSpace(names);
            size_t end = names.find_first_of(" \t");
            std::string_view name = names.substr(0, end);
            if (!name.empty() && name != "_") {
                found = name;
                return;
            }
            if (end == std::string_view::npos) break;
            names.remove_prefix(end);
        }
        // Reached only when the line held no usable name, which lets the last return tell "_" from
        // "".
        sawServerName = true;
    });
    if (!found.empty()) return found;
    if (std::string cert = panelCertHostname(vhostText); !cert.empty()) return cert;
    return sawServerName ? "_" : "";
}

std::string currentPanelHostname() {
    auto text = fs::readFile(panelVhostEnabled());
    if (!text) return {};
    return panelHostnameFromVhost(*text);
}

}  // namespace tamrel::mailsvc
