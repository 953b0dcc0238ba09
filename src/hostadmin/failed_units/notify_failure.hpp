#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// Whether failure alerts go out and to whom: what the alert configuration route reads and answers.
struct NotifyFailureSetting {
    bool Enabled = false;
    std::string Email;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &NotifyFailureSetting::Enabled),
                          field("email", &NotifyFailureSetting::Email).email()};
    }
};

// True for an address the alert scripts can carry: 3 to 254 bytes, an "@" that is neither the
// first nor the last character, and no line break, quote of either kind, "$" or "`".
bool isSafeNotifyEmail(std::string_view address);

// The text of the sender script for `recipient` and `sender` (both passed isSafeNotifyEmail):
// run by the template unit with the failed unit's name, it mails the unit's status and recent
// journal through sendmail as a plain-text and an HTML part.
std::string notifySenderScript(std::string_view recipient, std::string_view sender);

// The template unit that runs the sender script for its instance.
std::string notifyTemplateUnit();

// The drop-in that makes systemd start the template's instance when the unit fails.
std::string notifyDropIn();

// The enabled services, first field of each line of "systemctl list-unit-files --type=service
// --state=enabled"; the run's failure is returned as it comes.
Result<std::vector<std::string>> listEnabledServices(std::stop_token stop);

// Switches the alerts on: writes the sender script and the template unit, hooks every enabled
// service outside the skip prefixes with a drop-in (one that cannot be written is logged and left
// out) and reloads systemd. Stops at the first failing step with its error; what was written
// before stays.
Result<void> enableNotifyFailure(std::stop_token stop, std::string_view recipient,
                                 std::string_view sender);

// Switches the alerts off: removes every drop-in of this name under the unit directory (and its
// directory when left empty), the template unit and the sender script, and reloads systemd.
// Failures are passed over.
void disableNotifyFailure();

}  // namespace tamrel::hostadmin
