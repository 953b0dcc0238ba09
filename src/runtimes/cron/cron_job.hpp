#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/host/host_paths.hpp"

namespace tamrel::runtimes {

// Who gets mail from a job: nobody, cron's mail of the job's standard error ("errors"), or of its
// standard output ("always").
enum class CronNotify { none, errors, always };

// "errors" and "always", written exactly so, choose a mail; any other text means none.
CronNotify cronNotifyMode(std::string_view mode);

// "none", "errors" or "always".
std::string_view cronNotifyName(CronNotify notify);

// One customer cron job: its file in the system cron directory is its whole state.
struct CronJob {
    std::uint64_t id = 0;
    std::string username;
    std::string schedule;
    std::string command;
    CronNotify notify = CronNotify::none;
    std::string notifyEmail;  // written only for the modes that mail
};

// A five-field schedule cron runs: each field a star, a star with a step, one number or a comma
// list of numbers, a range, or a range with a step, every number within its field (minute 0-59,
// hour 0-23, day 1-31, month 1-12, weekday 0-7), no step of 0 and no range that runs backwards.
// cron refuses a line that breaks one of these, so such a job would never run. Fields are
// separated by blanks and tabs only: any other white space would break the job's line.
bool isValidCronExpr(std::string_view schedule);

// "<dir>/tamrel-cron-<id>".
std::string cronFilePath(std::uint64_t jobId, std::string_view dir = host::cronDropInDir);

// The job file: shell, path, the mail address for the modes that mail, a comment naming the job,
// then the schedule as given, the user and the command with the redirection of its mode.
std::string cronFileContent(const CronJob& job);

}  // namespace tamrel::runtimes
