// The routes that change the agent itself: its executable, the address it listens on and the one
// source its port accepts.
#include <charconv>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/background/background_threads.hpp"
#include "core/fs/read_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/routes/refusal.hpp"
#include "core/text/base64.hpp"
#include "core/version.hpp"
#include "roles/self_update_handler.hpp"
#include "roles/updates/agent_bind_mode.hpp"
#include "roles/updates/agent_restart.hpp"
#include "roles/updates/agent_trusted_source.hpp"
#include "roles/updates/self_update.hpp"
#include "roles/updates/update_paths.hpp"
#include "roles/updates/update_signature.hpp"
#include "roles/updates/update_statement.hpp"

namespace tamrel::roles {

namespace {

// Body shared by SetBindMode and SetTrustedSource, which both take their one setting from the JSON
// key "mode". The text is not checked here; setAgentBindMode and setAgentTrustedSource receive it
// as sent.
struct AgentModeRequest {
    std::string Mode;
    static constexpr auto fields() {
        return std::tuple{requiredField("mode", &AgentModeRequest::Mode)};
    }
};

// Called once the answer is written: the restart ends this process.
void restartAgentAfterAnswer(RestartFailure failure) {
    // The lambda copies `failure` because the background thread may still run after this function
    // has returned and its parameter is gone.
    background::start("agent-restart", [failure](std::stop_token) { restartAgent(failure); });
}

// A declared length beyond the limit is refused before any byte is read.
bool declaredTooLarge(std::string_view contentLength) {
    // Stays 0 when the header is absent or holds no number, so such a request passes this check
    // and is measured piece by piece in replaceExecutable instead.
    std::size_t length = 0;
    auto [end, ec] =
        std::from_chars(contentLength.data(), contentLength.data() + contentLength.size(), length);
    // from_chars leaves `length` untouched on overflow, so without this line a number too long for
    // size_t would count as 0 and pass.
    if (ec == std::errc::result_out_of_range) return true;
    // The whole text must be a number and exceed 256 << 20: "268435456" is still taken,
    // "268435457" is refused, and "12abc" is left to the count made while reading.
    return ec == std::errc() && end == contentLength.data() + contentLength.size() &&
           length > agentUpdateMaxBytes;
}

// Used for a declared length and for a body that turns out too long while streaming, so the client
// gets the same 413 either way.
void answerTooLarge(http::Context& ctx) {
    ctx.envelope(413, nullptr, "request body too large",
                 fmt::format("Request body exceeds {} bytes", agentUpdateMaxBytes));
}

}  // namespace

void SelfUpdateHandler::Update(http::Context& ctx) const {
    if (declaredTooLarge(ctx.header("Content-Length"))) return answerTooLarge(ctx);
    // The trial timeout keeps its 30 second default. An empty signingKeyPem tells
    // replaceExecutable to ask for neither statement nor signature.
    ExecutableUpdate update{.stagingDir = agentUpdateStagingDir, .target = agentExecutablePath};
    if (cfg->updateSigningKey.empty()) {
        logWarn(
            "agent update taken without a signature check: AGENT_UPDATE_SIGNING_KEY is not set");
    } else {
        // Read again on each update, so a replaced key file counts from the next request on. A key
        // that cannot be read ends the request with 500 before the body is touched.
        auto key = fs::readFile(cfg->updateSigningKey);
        if (!key) {
            logError("failed to read update signing key", {{"error", key.error()}});
            return ctx.envelope(500, nullptr, "read update signing key: " + key.error().text(), "");
        }
        update.signingKeyPem = std::move(*key);
        update.runningVersion = agentVersion;
        // An absent or empty header leaves the field unset, which replaceExecutable answers with
        // "binary signature missing" rather than "binary signature invalid".
        if (std::string_view given = ctx.header(updateSignatureHeader); !given.empty()) {
            // Text that is no base64 is a signature that cannot match.
            update.signature = text::decodeBase64(given).value_or(std::string(given));
        }
        // Kept byte for byte, neither trimmed nor decoded, because the signature is verified over
        // exactly this text.
        if (std::string_view given = ctx.header(updateStatementHeader); !given.empty()) {
            update.statement = std::string(given);
        }
    }
    // replaceExecutable drives the transfer: it calls this lambda once with its own sink, so the
    // body is written in pieces and never held whole. Capturing ctx by reference is enough since
    // the call ends before Update returns.
    auto replaced = replaceExecutable(
        update, [&ctx](const std::function<Result<void>(std::string_view)>& sink) {
            return ctx.readBody(sink);
        });
    if (!replaced) {
        const ExecutableUpdateRefusal& refused = replaced.error();
        if (refused.logMessage) logError(*refused.logMessage, {{"error", refused.logDetail}});
        if (refused.status == 413) return answerTooLarge(ctx);
        return ctx.envelope(refused.status, nullptr, refused.error, "");
    }
    logInfo("agent binary updated, scheduling restart");
    ctx.envelope(200, nullptr, nullptr, "Agent wird aktualisiert");
    restartAgentAfterAnswer(RestartFailure::logged);
}

void SelfUpdateHandler::SetBindMode(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<AgentModeRequest>("");
    if (!req) return;
    auto set = setAgentBindMode(req->Mode);
    if (!set) return answerRefusal(ctx, set.error());
    ctx.envelope(200, toJson(set->answer), nullptr, set->message);
    // Only a mode that really changed needs a new process; setting the current one again just gets
    // the answer.
    if (set->answer.Changed) restartAgentAfterAnswer(RestartFailure::ignored);
}

void SelfUpdateHandler::SetTrustedSource(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<AgentModeRequest>("");
    if (!req) return;
    // Unlike the bind mode this takes the caller's own address as well, and no restart follows the
    // answer.
    auto set = setAgentTrustedSource(*cfg, req->Mode, ctx.peerAddress());
    if (!set) return answerRefusal(ctx, set.error());
    ctx.envelope(200, toJson(*set), nullptr, "OK");
}

}  // namespace tamrel::roles
