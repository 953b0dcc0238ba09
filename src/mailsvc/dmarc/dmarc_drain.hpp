#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::dmarc {

// The body of POST /api/v1/email/dmarc-drain.
struct dmarcDrainRequest {
    std::string Email;
    int Limit = 0;  // 1 to 1000, else 200

    static constexpr auto fields() {
        using R = dmarcDrainRequest;
        return std::tuple{requiredField("email", &R::Email).email(), field("limit", &R::Limit)};
    }
};

// The batch size of a request's limit.
int dmarcBatchSize(int limit);

// The DMARC route of the mail handler. The messages it read are deleted only once the answer
// has gone out whole, so a report is never lost with an answer that did not arrive.
struct EmailHandler {
    // POST /api/v1/email/dmarc-drain
    void DrainDMARCReports(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::dmarc
