#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/dovecot/dovecot_version.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::mailsvc {

// Which mail access services the server offers; a missing key is off.
struct mailServicesConfig {
    bool IMAP = false;
    bool POP3 = false;
    bool Submission = false;  // Postfix's submission service, port 587, STARTTLS required
    bool SMTPS = false;       // Postfix's smtps service, port 465, TLS from the start

    static constexpr auto fields() {
        using R = mailServicesConfig;
        return std::tuple{field("imap", &R::IMAP), field("pop3", &R::POP3),
                          field("submission", &R::Submission), field("smtps", &R::SMTPS)};
    }
};

// master.cf without the managed region of the mail services (from its BEGIN marker through its
// END marker and the line feed after it; a BEGIN without an END after it removes nothing) and
// without the submission block the gateway set-up of older versions appended (its header
// comment, the service and its option lines, and the empty lines after them).
std::string stripManagedPostfixRegion(std::string_view masterCf);

// The managed region for the chosen Postfix services, marker lines included.
std::string managedPostfixRegion(bool submission, bool smtps);

// The Dovecot drop-in of the chosen protocols. In the 2.4 syntax it switches imap and pop3;
// older versions take a whole protocols list, so there it names `installedProtocols` (the
// protocols the installed packages offer, lmtp among them) with imap and pop3 as chosen.
std::string protocolsDropInText(dovecot::Version version, bool imap, bool pop3,
                                const std::vector<std::string>& installedProtocols);

// The protocols the installed Dovecot packages add ("protocols = $protocols imap" in
// "/usr/share/dovecot/protocols.d/*.protocol"), in file-name order.
std::vector<std::string> installedDovecotProtocols();

// The stored choice: lines "IMAP=", "POP3=", "SUBMISSION=", "SMTPS=" with "1" for on; a key
// that is absent, and a missing file, count as on.
mailServicesConfig parseMailServicesState(std::string_view text);
std::string mailServicesStateText(const mailServicesConfig& choice);

// Applies a choice, one apply at a time: installs dovecot-pop3d when POP3 is wanted and
// missing, writes the Dovecot drop-in (when dovecotDir exists) and the managed region of
// master.cf (when it can be read). Each service's change holds its configuration lock and must
// pass its checker ("doveconf -n", "postfix check"), else its files are put back and the apply
// fails; then the service is reloaded (Dovecot restarted when the reload fails, Postfix only
// reloaded while it runs). A Dovecot change stays when the Postfix part fails after it.
Result<void> applyMailServices(bool imap, bool pop3, bool submission, bool smtps);

// The route's apply: applyMailServices, then, on success, persistMailServicesState, both under
// the apply lock, so the stored choice is always the one applied last.
Result<void> applyAndPersistMailServices(const mailServicesConfig& choice);

// Stores the choice in mailServicesState; failures are ignored.
void persistMailServicesState(bool imap, bool pop3, bool submission, bool smtps);

// The start-up re-apply of the stored choice (all on without one); a failure is logged.
void ensureMailServices();

}  // namespace tamrel::mailsvc
