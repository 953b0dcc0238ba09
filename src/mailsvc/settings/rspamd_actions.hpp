#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::mailsvc {

// The body of PUT /api/v1/mail/rspamd-actions; an absent key reads as 0, no range is checked.
struct updateRspamdActionsRequest {
    double Reject = 0;
    double Greylist = 0;
    double AddHeader = 0;

    static constexpr auto fields() {
        using R = updateRspamdActionsRequest;
        return std::tuple{field("reject", &R::Reject), field("greylist", &R::Greylist),
                          field("add_header", &R::AddHeader)};
    }
};

// The server-wide actions file as the route writes it, whole.
std::string rspamdActionsText(const updateRspamdActionsRequest& req);

}  // namespace tamrel::mailsvc
