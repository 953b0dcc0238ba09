/*
 * Sends a producer's output as an HTTP answer whose headers wait for the outcome: `begin` runs on
 * the first piece, or after a success that gave none.
 */
#include "core/http/streamed_download.hpp"

#include "core/http/content_disposition.hpp"

namespace tamrel::http {

Result<void> streamDownload(Context& ctx, std::string_view fileName, std::string_view contentType,
                            std::string_view failureMessage,
                            const std::function<Result<void>(const PieceSink&)>& produce) {
    bool started = false;
    auto begin = [&] {
        started = true;
        ctx.setHeader("Content-Disposition", attachmentDisposition(fileName));
        return ctx.beginStream(200, contentType);
    };
    Result<void> produced = produce([&](std::string_view piece) {
        // `started` is set even when beginStream() fails, so a failed start stops the producer and
        // no envelope follows it.
        if (!started && !begin()) return false;
        return ctx.writeStream(piece);
    });
    if (produced) {
        if (!started) begin();
        ctx.endStream();
    } else if (!started) {
        ctx.envelope(500, nullptr, produced.error().text(), failureMessage);
    }
    return produced;
}

}  // namespace tamrel::http
