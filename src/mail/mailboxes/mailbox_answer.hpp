#pragma once

#include <string>

#include "core/json/json.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mail {

// The envelope a mailbox operation answers with; the handlers write it as it is.
struct MailboxAnswer {
    int status = 0;
    Json data = nullptr;
    Json error = nullptr;
    std::string message;
};

inline MailboxAnswer failure(int status, std::string error, std::string message) {
    return {.status = status,
            .data = nullptr,
            .error = std::move(error),
            .message = std::move(message)};
}

// Writes the answer as the request's envelope.
void answer(http::Context& ctx, const MailboxAnswer& a);

}  // namespace tamrel::mail
