#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sitetools {

// One run of a site tool the route has checked: the allowed binary and its arguments, run as
// `user` in `workDir` (inside the home `webRoot`/`user`) within `timeout`.
struct SiteCLICommand {
    std::string user;
    std::string webRoot;
    std::string workDir;
    std::vector<std::string> argv;
    std::chrono::seconds timeout{};
};

// What the run gave, as the route answers it.
struct SiteCLIRun {
    std::string out;
    std::string err;
    int exitCode = 0;  // -1 when the run was ended at the time limit or by the stop
    bool outputTruncated = false;

    static constexpr auto fields() {
        using R = SiteCLIRun;
        return std::tuple{field("stdout", &R::out), field("stderr", &R::err),
                          field("exit_code", &R::exitCode),
                          field("output_truncated", &R::outputTruncated)};
    }
};

// Runs the tool as the customer (exec::runAsCustomer), each stream cut at 4 MiB, the whole process
// group killed at the time limit. A name without an account gives exit code 1 and
// "user <user> does not exist\n" on stderr without running anything. Refusals: 500 "Start
// fehlgeschlagen" when the directory plainly is not there or the run cannot start; 504 "timeout"
// and 503 "cancelled" carry the run in their data.
Outcome<SiteCLIRun> runSiteCLI(const SiteCLICommand& command, std::stop_token stop);

}  // namespace tamrel::sitetools
