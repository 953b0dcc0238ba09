#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::exec {

// The step of runPiped that failed before both programs were running.
enum class PipeStep {
    pipe,    // the pipe between them could not be made
    reader,  // the reading program did not start
    writer,  // the writing program did not start
};

struct PipeStartFailure {
    PipeStep step;
    Error error;
};

struct PipedRun {
    RunResult writer;
    RunResult reader;
};

// Runs two programs joined by a pipe that does not pass through the agent: the standard output
// of `writer` is the standard input of `reader`. The reader starts first, then the writer; both
// are waited for at the same time, each with its other streams served as run() serves them, so
// neither can hold the other up. The options' own standard input of the reader and standard
// output of the writer are replaced by the pipe.
//
// When the writer does not start, the reader sees its input end at once and is waited for
// before the failure returns; nothing is left running on any way out.
std::expected<PipedRun, PipeStartFailure> runPiped(const std::vector<std::string>& writerArgv,
                                                   const RunOptions& writerOptions,
                                                   const std::vector<std::string>& readerArgv,
                                                   const RunOptions& readerOptions);

}  // namespace tamrel::exec
