/*
 * Turns the cron routes' requests into job files and answers with the outcome. Install checks the
 * fields one after another and stops at the first bad one with a 400, then asks whether the user
 * is a managed customer, and only then builds the job and writes its file. Remove needs just the
 * job id from the route. No job is kept in memory, so the two routes meet only in the file named
 * after the id.
 */
#include "runtimes/cron/cron_handler.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "runtimes/cron/cron_files.hpp"

namespace tamrel::runtimes {

namespace {

constexpr size_t maxCommandBytes = 1024;

struct InstallCronRequest {
    std::uint64_t jobId = 0;
    std::string username;
    std::string schedule;
    std::string command;
    std::string notifyMode;
    std::string notifyEmail;

    static constexpr auto fields() {
        using R = InstallCronRequest;
        return std::tuple{
            requiredField("job_id", &R::jobId),
            requiredField("username", &R::username),
            requiredField("schedule", &R::schedule),
            requiredField("command", &R::command).nulCheckedByRoute(),
            field("notify_mode", &R::notifyMode),
            field("notify_email", &R::notifyEmail),
        };
    }
};

// A decimal job id other than 0 that fits 64 bits, digits only.
std::optional<std::uint64_t> parseJobId(std::string_view text) {
    std::uint64_t id = 0;
    // The digit test comes first because from_chars would stop at the first other character and
    // accept "12a" as 12. What it still has to catch is overflow: 18446744073709551616 is one too
    // many for 64 bits and is refused. Leading zeros pass, so "007" is job 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc{} || id == 0) return std::nullopt;
    return id;
}

}  // namespace

void CronHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<InstallCronRequest>("Ungültige Anfrage");
    if (!req) return;
    // The name ends up unquoted in the job's line as the user field, so its form is checked before
    // anything uses it.
    if (!patterns::matches(patterns::customerUsernamePattern(), req->username)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Linux-Benutzername");
    }
    if (!isValidCronExpr(req->schedule)) {
        return ctx.envelope(400, nullptr, "invalid_schedule",
                            "Ungültiger Cron-Ausdruck (5 Felder erwartet)");
    }
    // The job's line ends at a line break, and cron turns "%" into one of the command's input.
    if (!text::checkConfigValue("command", req->command, text::ConfigSyntax::cron,
                                text::ValueForm::text)) {
        return ctx.envelope(400, nullptr, "invalid_command", "Ungültiger Befehl");
    }
    // The limit counts bytes, not characters: 1024 bytes pass, and a letter such as "ä" takes two
    // of them in UTF-8.
    if (req->command.size() > maxCommandBytes) {
        return ctx.envelope(400, nullptr, "invalid_command", "Befehl zu lang (max. 1024 Zeichen)");
    }
    CronNotify notify = cronNotifyMode(req->notifyMode);
    // The address matters only when mail is sent. With mode none a malformed one is let through,
    // since cronFileContent does not write it then.
    if (notify != CronNotify::none &&
        !patterns::matches(patterns::cronEmailPattern(), req->notifyEmail)) {
        return ctx.envelope(400, nullptr, "invalid_email", "Ungültige Benachrichtigungs-Adresse");
    }
    if (auto managed = customer::requireManagedCustomer(req->username, webRoot); !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }

    // The schedule is passed on as received, not normalized, so the file holds the very text
    // isValidCronExpr accepted.
    CronJob job{.id = req->jobId,
                .username = req->username,
                .schedule = req->schedule,
                .command = req->command,
                .notify = notify,
                .notifyEmail = req->notifyEmail};
    // The file name depends on the job id alone, so installing an id again replaces the earlier
    // job, whatever user it had.
    if (auto installed = installCronJob(job); !installed) {
        return ctx.envelope(500, nullptr, installed.error().text(),
                            "Cron-Datei konnte nicht geschrieben werden");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void CronHandler::Remove(http::Context& ctx) const {
    auto id = parseJobId(ctx.param("job_id"));
    if (!id) return ctx.envelope(400, nullptr, "invalid_id", "Ungültige Job-ID");
    // A job without a file counts as removed, so repeating the request answers 200 again.
    if (auto removed = removeCronJob(*id); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Cron-Datei konnte nicht gelöscht werden");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::runtimes
