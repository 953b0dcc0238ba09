#pragma once

#include <string>
#include <tuple>

#include <re2/re2.h>

#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// The body of both log forwarding routes; no field is required.
struct logForwardingRequest {
    bool Enabled = false;
    std::string Host;
    int Port = 0;
    std::string CACert;
    std::string PermittedPeer;
    bool SrcAuth = false;
    bool SrcNginx = false;
    bool SrcMail = false;
    bool SrcFail2ban = false;
    bool SrcPanelAudit = false;
    bool SrcJournal = false;
    static constexpr auto fields() {
        using R = logForwardingRequest;
        return std::tuple{field("enabled", &R::Enabled),
                          field("host", &R::Host),
                          field("port", &R::Port),
                          field("ca_cert", &R::CACert),
                          field("permitted_peer", &R::PermittedPeer),
                          field("src_auth", &R::SrcAuth),
                          field("src_nginx", &R::SrcNginx),
                          field("src_mail", &R::SrcMail),
                          field("src_fail2ban", &R::SrcFail2ban),
                          field("src_panel_audit", &R::SrcPanelAudit),
                          field("src_journal", &R::SrcJournal)};
    }
};

// A collector's host name or address, and a permitted peer name: letters, digits, ".", "_", ":"
// and "-", 1 to 255 of them; no wildcard.
const RE2& logCollectorHostPattern();

// A literal IPv4 or IPv6 address.
bool isIPAddress(const std::string& host);

// The name the collector's certificate must carry: the permitted peer when one is given, else the
// host when it is a name and not an address. Empty: any certificate the CA signed is accepted.
std::string requiredPeerName(const logForwardingRequest& req);

}  // namespace tamrel::hostadmin
