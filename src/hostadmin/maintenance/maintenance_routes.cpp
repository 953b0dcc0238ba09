/*
 * Binds the maintenance routes to the extraction, the restricted command and the system repair,
 * and turns their results into HTTP answers. A handler with a body returns without an answer of
 * its own when binding yields nothing. Statuses separate a refused request (4xx) from an
 * extraction that failed while working (500).
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "hostadmin/maintenance/archive_extraction.hpp"
#include "hostadmin/maintenance/restricted_command.hpp"
#include "hostadmin/maintenance/system_repair.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct RunCommandBody {
    std::string Command;
    static constexpr auto fields() {
        return std::tuple{requiredField("command", &RunCommandBody::Command)};
    }
};

// The refusal answers of the restricted command, each 403 but the empty line.
void answerCommandRefusal(http::Context& ctx, const CommandRun& run) {
    // Tested first because the switch knows only the refusals of the command rules and would send
    // nothing for a run refused for its path alone.
    if (run.pathRefusal == PathRefusal::outsideCustomerHome) {
        return ctx.envelope(403, nullptr, "path outside customer home",
                            "chown, chmod und wp arbeiten nur in einem Kundenverzeichnis und "
                            "geben Dateien nur diesem Kunden");
    }
    switch (run.refusal) {
        case CommandRefusal::empty:
            return ctx.envelope(400, nullptr, "empty command", "");
        case CommandRefusal::metacharacters:
            return ctx.envelope(403, nullptr, "shell metacharacters not allowed",
                                "Befehl enthält unerlaubte Zeichen");
        case CommandRefusal::invalidSudo:
            return ctx.envelope(403, nullptr, "invalid sudo usage",
                                "Only 'sudo -u <user> <cmd>' allowed");
        case CommandRefusal::invalidSudoTarget:
            return ctx.envelope(403, nullptr, "invalid sudo target user",
                                "Sudo to root or invalid usernames is not permitted");
        case CommandRefusal::notAllowed:
            return ctx.envelope(403, nullptr, "command not allowed",
                                "Only wp, chown, chmod, find commands are permitted");
        case CommandRefusal::findAction:
            return ctx.envelope(403, nullptr, "find action not allowed",
                                "find darf keine verändernden oder ausführenden Aktionen nutzen");
        // Nothing is sent here, so callers must make sure that the run was refused.
        case CommandRefusal::none:
            break;
    }
}

}  // namespace

void SystemHandler::ExtractArchive(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<extractArchiveRequest>("");
    if (!req) return;
    // The empty braces take the default limits: 3600 seconds, 16 GiB for one file and 1 MiB of
    // kept tar messages. The stop token lets a running extraction be ended early.
    Extraction done = extractArchive(*cfg, *req, {}, ctx.stopToken());
    using Outcome = Extraction::Outcome;
    switch (done.outcome) {
        case Outcome::extracted:
            return ctx.envelope(200, nullptr, nullptr, "archive extracted");
        case Outcome::invalidArchivePath:
        case Outcome::invalidDestPath:
        case Outcome::invalidOwner:
        case Outcome::archiveNotFound:
            // These outcomes share one status, so the error text is what tells the client which
            // part of the request was at fault.
            return ctx.envelope(400, nullptr, done.error, "");
        case Outcome::destNotCreated:
            return ctx.envelope(500, nullptr, done.error, "");
        case Outcome::tarFailed:
            // The one failure that carries data: tar's messages go to the client next to the
            // error.
            return ctx.envelope(500, Json{{"output", done.output}}, done.error, "");
    }
}

void SystemHandler::RunCommand(http::Context& ctx) const {
    auto body = ctx.bindJsonOr400<RunCommandBody>("");
    if (!body) return;
    CommandRun run = runRestrictedCommand(*cfg, body->Command, {}, ctx.stopToken());
    if (run.refused()) return answerCommandRefusal(ctx, run);
    // A command that ran and failed is still answered with 200; the client has to look at the
    // message and the data to notice.
    ctx.envelope(200, toJson(commandOutput(run)), nullptr,
                 run.ok() ? "OK" : "command completed with error");
}

void SystemHandler::RepairSystem(http::Context& ctx) const {
    std::vector<std::string> repairs = repairSystem(*cfg, ctx.stopToken());
    // No repairs are sent as null and not as an empty array, so clients must accept both forms.
    // The list is copied into the JSON, because the message below still counts repairs.
    Json list = repairs.empty() ? Json(nullptr) : Json(repairs);
    ctx.envelope(200, Json{{"repairs", std::move(list)}}, nullptr,
                 std::to_string(repairs.size()) + " Reparaturen durchgeführt");
}

}  // namespace tamrel::hostadmin
