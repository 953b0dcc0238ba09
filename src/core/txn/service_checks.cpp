#include "core/txn/service_checks.hpp"

#include <string>
#include <vector>

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"

namespace tamrel {

namespace {

// Runs the checker with its standard output discarded; a failure reads
// "<context>: <run error>: <trimmed standard error>" and keeps the run error as its cause.
Result<void> runCheck(const std::vector<std::string>& argv, std::string_view context) {
    auto run = exec::run(argv, {.capture = exec::Capture::stderrOnly});
    if (run && run->ok()) return {};
    Error cause = run ? run->failure() : run.error();
    std::string text = fmt::format("{}: {}: {}", context, cause.text(),
                                   trimSpace(run ? std::string_view(run->err) : ""));
    return std::unexpected(Error::wrapping(std::move(text), std::move(cause)));
}

}  // namespace

Result<void> validatePostfix() {
    return runCheck({"postfix", "check"}, "postfix check failed");
}

Result<void> validateDovecot() {
    return runCheck({"doveconf", "-n"}, "doveconf failed");
}

}  // namespace tamrel
