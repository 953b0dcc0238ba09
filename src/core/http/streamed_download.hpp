#pragma once

#include <functional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/http/context.hpp"

namespace tamrel::http {

// Takes one piece of a producer's output; false stops the producer (the client is gone).
using PieceSink = std::function<bool(std::string_view)>;

// Streams what `produce` hands its sink as a 200 answer of `contentType`, offered for download
// as `fileName`, none of it held whole in memory. The answer begins with the first piece, so a
// failure before it is still an envelope (500, the failure's text, `failureMessage`) and one
// after it leaves the client a cut answer; an empty success is an empty file. Returns what
// `produce` returned.
Result<void> streamDownload(Context& ctx, std::string_view fileName, std::string_view contentType,
                            std::string_view failureMessage,
                            const std::function<Result<void>(const PieceSink&)>& produce);

}  // namespace tamrel::http
