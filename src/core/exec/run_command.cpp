#include "core/exec/run_command.hpp"

#include <fmt/ranges.h>

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

std::vector<std::string> commandLine(std::string_view program,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The run's failure, or nothing when the program exited 0.
std::optional<Error> runFailure(const Result<exec::RunResult>& run) {
    if (!run) return run.error();
    if (!run->ok()) return run->failure();
    return std::nullopt;
}

}  // namespace

Error commandError(std::string_view program, const std::vector<std::string>& args, Error runError,
                   std::string_view stderrText) {
    std::string text = fmt::format("{} {}: {}: {}", program, fmt::join(args, " "), runError.text(),
                                   trimSpace(stderrText));
    return Error::wrapping(std::move(text), std::move(runError));
}

Result<void> runCommand(std::string_view program, const std::vector<std::string>& args) {
    auto run = exec::run(commandLine(program, args), {.capture = exec::Capture::stderrOnly});
    if (auto failure = runFailure(run)) {
        return std::unexpected(
            commandError(program, args, std::move(*failure), run ? run->err : std::string()));
    }
    return {};
}

std::string runCommandOutput(std::string_view program, const std::vector<std::string>& args) {
    auto run = exec::run(commandLine(program, args), {.capture = exec::Capture::separate});
    if (auto failure = runFailure(run)) {
        std::string joined = fmt::format("{}", fmt::join(args, " "));
        logWarn("command failed", {{"command", program},
                                   {"args", joined},
                                   {"error", *failure},
                                   {"stderr", trimSpace(run ? run->err : std::string_view())}});
        return {};
    }
    return std::string(trimSpace(run->out));
}

}  // namespace tamrel
