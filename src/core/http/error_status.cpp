/*
 * Turns an error's kind into a status, testing invalid input before not found.
 */
#include "core/http/error_status.hpp"

namespace tamrel::http {

int errorStatus(const Error& err, int otherwise) {
    if (errorIs(err, ErrorCode::invalidInput)) return 400;
    if (errorIs(err, ErrorCode::notFound)) return 404;
    return otherwise;
}

}  // namespace tamrel::http
