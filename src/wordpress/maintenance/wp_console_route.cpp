/*
 * Carries a console line from the panel to wp-cli and its output back. The handler binds the body,
 * locates the site and leaves both the screening and the run to runWPConsoleLine.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "wordpress/maintenance/wp_console.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

struct RunWPCLIRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string command;
    static constexpr auto fields() {
        using R = RunWPCLIRequest;
        // The command must be present, but its content isn't judged at this point.
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("command", &R::command)};
    }
};

}  // namespace

void WordPressHandler::RunWPCLI(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<RunWPCLIRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    auto ran = runWPConsoleLine(*site, req->command);
    // A blocked line ends here with its 403. A command that ran and failed still answers 200, with
    // exit_code 1 in the data.
    if (!ran) return answerRefusal(ctx, ran.error());
    ctx.envelope(200, tamrel::toJson(*ran), nullptr, "OK");
}

}  // namespace tamrel::wordpress
