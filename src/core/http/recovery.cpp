/*
 * Turns an exception from the rest of the chain into a bare 500, after writing the request, the
 * reason and a stack to standard error.
 */
#include <execinfo.h>
#include <unistd.h>

#include <exception>

#include <fmt/format.h>

#include "core/http/middleware.hpp"

namespace tamrel::http {

namespace {

void reportToStderr(const Context& ctx, std::string_view what) {
    std::string report =
        fmt::format("panic recovered: {} {}: {}\n", methodName(ctx.method()), ctx.path(), what);
    (void)!::write(STDERR_FILENO, report.data(), report.size());
    // backtrace_symbols_fd writes straight to the descriptor instead of returning allocated
    // strings; at most 64 frames are listed.
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace

Middleware recoveryMiddleware() {
    return [](Context& ctx, const Handler& next) {
        try {
            next(ctx);
        } catch (const std::exception& e) {
            reportToStderr(ctx, e.what());
            ctx.resetResponse();
            ctx.text(500, "", "");
        } catch (...) {
            // A thrown value not derived from std::exception has no what() to report.
            reportToStderr(ctx, "unknown exception");
            ctx.resetResponse();
            ctx.text(500, "", "");
        }
    };
}

}  // namespace tamrel::http
