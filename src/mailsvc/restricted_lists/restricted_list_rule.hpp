#pragma once

#include <string>
#include <string_view>

namespace tamrel::mailsvc {

// The Rspamd rule that enforces closed distribution lists: mail to a list address of
// mail::restrictedListsMap is rejected with "Not authorized to post to this
// distribution list" unless it comes from a logged-in user, or from a sender on the list's
// allowed-sender list whose domain Rspamd found authenticated for the message (SPF pass, or a
// valid DKIM signature of that domain or a parent of it): the envelope sender alone can be
// forged. The check runs after Rspamd's SPF and DKIM checks; addresses compare in lower case.
std::string_view restrictedListRuleBlock();

// `text` without the part from the first `begin` through the first `end` after it (the line feed
// after `end` stays); unchanged without `begin`; cut from `begin` to its end when `end` does not
// follow.
std::string stripBetween(std::string_view text, std::string_view begin, std::string_view end);

// `text` without the unmarked rule of older versions: from "-- tamrel: closed distribution lists"
// through the first "})" after the next "register_symbol", and the line feed after it; unchanged
// without the comment; cut from the comment to its end when the rest is missing.
std::string stripLegacyRestrictedListRule(std::string_view text);

// Installs the rule into rspamdLocalLua when the file does not hold it whole yet
// (older versions of it are replaced), after creating the map file when it is missing. The new
// file must pass "rspamadm configtest", else the old bytes go back; Rspamd is reloaded when it
// runs. Does nothing without rspamdDir; failures are logged.
void ensureRspamdRestrictedListsRule();

}  // namespace tamrel::mailsvc
