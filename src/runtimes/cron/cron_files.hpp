#pragma once

#include <cstdint>
#include <string>

#include "core/error/error.hpp"
#include "core/host/host_paths.hpp"
#include "runtimes/cron/cron_job.hpp"

namespace tamrel::runtimes {

// Writes a checked job as its file in `dir` (cronFilePath), root's and 0600, replacing the job's
// earlier file. A failure is logged ("write cron file") and returned.
Result<void> installCronJob(const CronJob& job, const std::string& dir = host::cronDropInDir);

// Removes the file of job `id` from `dir`; a job without a file is removed already. A failure is
// logged ("remove cron file") and returned.
Result<void> removeCronJob(std::uint64_t id, const std::string& dir = host::cronDropInDir);

}  // namespace tamrel::runtimes
