#pragma once

#include <string>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc {

// The bound of an action threshold either way: a score beyond it is never reached, and a larger
// number would be written to Rspamd's configuration in a form it was not meant to read.
inline constexpr double rspamdThresholdLimit = 10000;

// The body of PUT /api/v1/mail/rspamd-actions; an absent key reads as 0.
struct updateRspamdActionsRequest {
    double Reject = 0;
    double Greylist = 0;
    double AddHeader = 0;

    static constexpr auto fields() {
        using R = updateRspamdActionsRequest;
        constexpr double limit = rspamdThresholdLimit;
        return std::tuple{field("reject", &R::Reject).range(-limit, limit),
                          field("greylist", &R::Greylist).range(-limit, limit),
                          field("add_header", &R::AddHeader).range(-limit, limit)};
    }
};

// The server-wide actions file as the route writes it, whole.
std::string rspamdActionsText(const updateRspamdActionsRequest& req);

// Under mailSettingsLock, replaces the actions file at `path` (0644) and reloads Rspamd (a failed
// reload is only logged). The directory is not made: without it the gateway set-up has not run,
// and the write fails with its error.
Result<void> updateRspamdActions(const updateRspamdActionsRequest& req,
                                 const std::string& path = rspamdActionsConf);

}  // namespace tamrel::mailsvc
