#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/json.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc {

// The values Postfix takes for its SMTP client's TLS level; `postfix check` does not look at it.
inline constexpr std::string_view postfixTlsLevels[] = {
    "none", "may", "encrypt", "dane", "dane-only", "fingerprint", "verify", "secure"};

// The body of PUT /api/v1/mail/config; no key is required.
struct updateMailConfigRequest {
    std::string RelayHost;  // empty: no relay
    int RelayPort = 0;      // below 1: no port
    std::string RelayUser;  // empty: SASL off
    std::string RelayPassword;
    std::string RelayTLS;        // empty: left as it is
    int MessageSizeLimitMB = 0;  // below 1: left as it is
    std::optional<bool> GreylistingEnabled{};

    static constexpr auto fields() {
        using R = updateMailConfigRequest;
        return std::tuple{field("relay_host", &R::RelayHost).domain(),
                          field("relay_port", &R::RelayPort).atMost(65535),
                          field("relay_user", &R::RelayUser).maxLength(255),
                          field("relay_password", &R::RelayPassword).password(),
                          field("relay_tls", &R::RelayTLS).oneOf(postfixTlsLevels),
                          field("message_size_limit_mb", &R::MessageSizeLimitMB).range(0, 1048576),
                          field("greylisting_enabled", &R::GreylistingEnabled)};
    }
};

struct RelayHost {
    std::string host;
    int port = 0;
};

// The host and port of a `relayhost` value: "[host]:port" or "[host]"; any other form is the
// host whole (brackets at its ends removed) with port 0.
RelayHost parseRelayHost(std::string_view value);

// The `relayhost` value of a relay: "[host]", or "[host]:port" for a port of at least 1.
std::string relayHostValue(std::string_view host, int port);

// The one line of the SASL password map: the relay value, a blank, the user, and ":" and the
// password when there is one.
std::string saslPasswdText(std::string_view relay, std::string_view user,
                           std::string_view password);

// The user of the first entry of a SASL password map (its second field up to the first ":").
std::string saslUserFrom(std::string_view mapText);

// Whether the greylisting switch file leaves greylisting on: off only when its first uncommented
// line that begins with "enabled" and holds "false" is there.
bool greylistingOnIn(std::string_view switchText);

// The greylisting switch file.
std::string greylistSwitchText(bool enabled);

// Why the request cannot be written, naming the field, or nothing. Each relay value becomes part
// of a main.cf setting or of the map line: the host must be a host name or an IP address, the
// user holds no blank, ":" or control character, and no field holds a line break or NUL.
std::optional<std::string> mailConfigRefusal(const updateMailConfigRequest& req);

// The data of GET /api/v1/mail/config; the password is never part of it.
struct mailConfigResponse {
    std::string RelayHost;
    int RelayPort = 0;
    std::string RelayUser;
    std::string RelayTLS;
    std::int64_t MessageSizeLimitMB = 0;
    bool GreylistingEnabled = false;
    double RspamdReject = 0;
    double RspamdGreylist = 0;
    double RspamdAddHeader = 0;

    static constexpr auto fields() {
        using R = mailConfigResponse;
        return std::tuple{field("relay_host", &R::RelayHost),
                          field("relay_port", &R::RelayPort).atMost(65535),
                          field("relay_user", &R::RelayUser),
                          field("relay_tls", &R::RelayTLS),
                          field("message_size_limit_mb", &R::MessageSizeLimitMB),
                          field("greylisting_enabled", &R::GreylistingEnabled),
                          field("rspamd_reject", &R::RspamdReject),
                          field("rspamd_greylist", &R::RspamdGreylist),
                          field("rspamd_add_header", &R::RspamdAddHeader)};
    }
};

// The files the mail settings are read from besides postconf's values.
struct MailConfigFiles {
    std::string saslPasswd = saslPasswdMap;
    std::string greylistSwitch = rspamdGreylistConf;
    std::string actions = rspamdActionsConf;
};

// The mail settings as they are now, from postconf, the SASL map, the greylisting switch and the
// actions file. Never fails.
mailConfigResponse readMailConfig(const MailConfigFiles& files = {});

// What PUT /api/v1/mail/config answers: its status and whole body.
struct MailConfigAnswer {
    int status = 200;
    Json body;
};

// Applies a checked request under mailSettingsLock and the Postfix lock. A failure after the
// first change, a failed Postfix reload included (500 "Postfix-Reload fehlgeschlagen — Änderung
// zurückgesetzt"), puts main.cf and the SASL files back as they were, so Postfix's next check
// still passes and its next reload runs what it ran; the greylisting switch is written only once
// Postfix took its part.
MailConfigAnswer updateMailConfig(const updateMailConfigRequest& req);

}  // namespace tamrel::mailsvc
