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
            return "Internal Server Error";
    }
}

}  // namespace

void answerFileFailure(http::Context& ctx, int status, std::string_view error) {
    ctx.json(status, Json{{"error", error}, {"message", statusText(status)}});
}

void answerPathFailure(http::Context& ctx, const Error& err, int notFoundStatus,
                       std::string_view notFoundText) {
    if (leavesHome(err)) return answerFileFailure(ctx, 403, err.text());
    if (notFoundStatus != 0 && errorIs(err, ErrorCode::notFound)) {
        return answerFileFailure(ctx, notFoundStatus, notFoundText);
    }
    answerFileFailure(ctx, 500, err.text());
}

}  // namespace tamrel::sitetools
