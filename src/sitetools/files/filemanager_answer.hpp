#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The failure answer of the file manager's single-path routes: exactly {"error", "message"},
// the message following the status ("Bad Request", "Forbidden", "Not Found", "Too Large",
// "Internal Server Error").
void answerFileFailure(http::Context& ctx, int status, std::string_view error);

// A file-manager step turned down with `status` and the "error" text; the message follows the
// status as above.
std::unexpected<Refusal> refuseFile(int status, std::string error);

// The refusal of a failed confined open, by the rule of answerPathFailure below.
std::unexpected<Refusal> refusePath(const Error& err, int notFoundStatus = 0,
                                    std::string_view notFoundText = {});

// Answers a file-manager refusal in the failure form above.
void answerFileRefusal(http::Context& ctx, const Refusal& refusal);

// The failure of opening a confined path: 403 when it left the home or passed a link;
// `notFoundStatus` with `notFoundText` for a missing entry (status 0: like any other failure);
// 500 with the system's text otherwise. A refused resolve (resolveCustomerPath) always answers
// 403 with its text.
void answerPathFailure(http::Context& ctx, const Error& err, int notFoundStatus = 0,
                       std::string_view notFoundText = {});

}  // namespace tamrel::sitetools
