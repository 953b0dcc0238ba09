#include "runtimes/cron/cron_handler.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "runtimes/cron/cron_job.hpp"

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
            requiredField("job_id", &R::jobId),      requiredField("username", &R::username),
            requiredField("schedule", &R::schedule), requiredField("command", &R::command),
            field("notify_mode", &R::notifyMode),    field("notify_email", &R::notifyEmail),
        };
    }
};

// A decimal job id other than 0 that fits 64 bits, digits only.
std::optional<std::uint64_t> parseJobId(std::string_view text) {
    std::uint64_t id = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc{} || id == 0) return std::nullopt;
    return id;
}

}  // namespace

void CronHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJson<InstallCronRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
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
    if (req->command.size() > maxCommandBytes) {
        return ctx.envelope(400, nullptr, "invalid_command", "Befehl zu lang (max. 1024 Zeichen)");
    }
    CronNotify notify = cronNotifyMode(req->notifyMode);
    if (notify != CronNotify::none &&
        !patterns::matches(patterns::cronEmailPattern(), req->notifyEmail)) {
        return ctx.envelope(400, nullptr, "invalid_email", "Ungültige Benachrichtigungs-Adresse");
    }
    if (auto managed = customer::requireManagedCustomer(req->username, webRoot); !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }

    CronJob job{.id = req->jobId,
                .username = req->username,
                .schedule = req->schedule,
                .command = req->command,
                .notify = notify,
                .notifyEmail = req->notifyEmail};
    std::string path = cronFilePath(job.id);
    // cron reads only files owned by root and writable by nobody else; it skips names with a dot,
    // so it never meets the file half-written under its temporary name.
    auto written =
        fs::writeFile(path, cronFileContent(job), {.mode = 0600, .owner = 0, .group = 0});
    if (!written) {
        logError("write cron file", {{"path", path}, {"error", written.error()}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Cron-Datei konnte nicht geschrieben werden");
    }
    logInfo("cron job installed", {{"job_id", job.id}, {"username", job.username}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void CronHandler::Remove(http::Context& ctx) const {
    auto id = parseJobId(ctx.param("job_id"));
    if (!id) return ctx.envelope(400, nullptr, "invalid_id", "Ungültige Job-ID");
    std::string path = cronFilePath(*id);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        Error failure = fs::sysError("remove", path, errno);
        logError("remove cron file", {{"path", path}, {"error", failure}});
        return ctx.envelope(500, nullptr, failure.text(),
                            "Cron-Datei konnte nicht gelöscht werden");
    }
    logInfo("cron job removed", {{"job_id", *id}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::runtimes
