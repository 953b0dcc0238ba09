#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::mailsvc {

// A welcome message written straight into a new mailbox's Maildir, the way a local delivery
// agent does, with the mailbox's configuration profile attached.

struct deliverWelcomeRequest {
    std::string Email;
    std::string Subject;
    std::string TextBody;
    std::string HTMLBody;
    std::string FromName;
    static constexpr auto fields() {
        using R = deliverWelcomeRequest;
        return std::tuple{requiredField("email", &R::Email).email(),
                          requiredField("subject", &R::Subject),
                          requiredField("text_body", &R::TextBody),
                          field("html_body", &R::HTMLBody), field("from_name", &R::FromName)};
    }
};

// The text cut into lines of 76 characters joined by CRLF; the last line has no line end.
std::string chunk76(std::string_view text);

// A header value as it may stand in a message: unchanged when it is printable ASCII, else as
// Q-encoded words of the charset utf-8. Control characters (a line break among them) are always
// encoded, so a value can never end its header line and start another.
std::string encodeHeaderText(std::string_view text);

// The whole message, CRLF line ends: the plain (and, when not blank, the HTML) text as
// alternatives, and the profile of `address` attached.
std::string buildWelcomeMIME(std::string_view domain, std::string_view address,
                             std::string_view subject, std::string_view textBody,
                             std::string_view htmlBody, std::string_view fromName);

// Writes the message into new/ of the mailbox's Maildir (made where missing), through handles
// held beneath /var/vmail that never follow a link, and gives the new entries to vmail. The
// address must have passed isValidEmail. Failures: "mkdir maildir <sub>: …", "write tmp: …",
// "rename to new: …"; no message is then left in new/.
Result<void> injectWelcomeEmail(std::string_view address, std::string_view subject,
                                std::string_view textBody, std::string_view htmlBody,
                                std::string_view fromName);

}  // namespace tamrel::mailsvc
