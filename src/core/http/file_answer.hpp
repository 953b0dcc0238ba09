#pragma once

#include <string_view>

#include "core/error/error.hpp"
#include "core/http/context.hpp"

namespace tamrel::http {

// Answers with the content of `fd`, an open regular file, the way static files are served:
// - Content-Type: the handler's own "Content-Type" header when it set one, else from the
//   extension of `name`, else from the file's first bytes;
// - Content-Length, Last-Modified and "Accept-Ranges: bytes";
// - conditional requests (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since)
//   against Last-Modified and an ETag the handler set: 304 or 412;
// - one byte range of a GET ("Range: bytes=…", under If-Range when given): 206 with
//   Content-Range, or 416 when it is malformed or lies beyond the end. A request for several
//   ranges gets the whole file.
// Fails when the file cannot be examined or read; a failure after the first bytes cuts the
// answer off, so the client never takes a part for the whole.
Result<void> answerFile(Context& ctx, int fd, std::string_view name);

}  // namespace tamrel::http
