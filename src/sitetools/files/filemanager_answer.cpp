/*
 * Gives the failures of the file manager's single-path routes one shape. refusePath chooses status
 * and text for an Error, refuseFile adds the message that belongs to the status, and
 * answerFileRefusal writes the result. answerPathFailure joins these steps, so a refusal handed up
 * by a helper and a failure answered on the spot look alike to the client.
 */
#include "sitetools/files/filemanager_answer.hpp"

#include "core/http/context.hpp"
#include "sitetools/files/confined_entry.hpp"

namespace tamrel::sitetools {

namespace {

std::string_view statusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Too Large";
        default:
            // A status without a case above is still sent as given, but with this message.
            return "Internal Server Error";
    }
}

}  // namespace

void answerFileFailure(http::Context& ctx, int status, std::string_view error) {
    ctx.json(status, Json{{"error", error}, {"message", statusText(status)}});
}

std::unexpected<Refusal> refuseFile(int status, std::string error) {
    return refuse(status, std::move(error), std::string(statusText(status)));
}

std::unexpected<Refusal> refusePath(const Error& err, int notFoundStatus,
                                    std::string_view notFoundText) {
    if (leavesHome(err)) return refuseFile(403, err.text());
    if (notFoundStatus != 0 && errorIs(err, ErrorCode::notFound)) {
        return refuseFile(notFoundStatus, std::string(notFoundText));
    }
    return refuseFile(500, err.text());
}

void answerFileRefusal(http::Context& ctx, const Refusal& refusal) {
    ctx.json(refusal.status, Json{{"error", refusal.error}, {"message", refusal.message}});
}

void answerPathFailure(http::Context& ctx, const Error& err, int notFoundStatus,
                       std::string_view notFoundText) {
    // refusePath returns a bare std::unexpected, never a value, so error() can be read without a
    // check.
    answerFileRefusal(ctx, refusePath(err, notFoundStatus, notFoundText).error());
}

}  // namespace tamrel::sitetools
