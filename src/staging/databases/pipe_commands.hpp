#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::staging {

struct PipeOptions {
    // Fed to the consumer before the producer's output (a statement that sets who loads).
    std::string consumerPrefix{};
    // The producer's output is a MariaDB dump loaded through a database's loading account: its
    // DEFINER clauses are pointed at that account on the way (databases::DumpInput).
    bool rewriteDefiners = false;
    // The producer's environment; unset: the agent's own.
    std::optional<std::vector<std::string>> producerEnv{};
    std::stop_token stop{};
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// Runs `producer` with its standard output streamed into the standard input of `consumer`
// through the agent, which holds only a few MiB at a time: a dump of any size goes from one
// database into the other without a file and without being held whole. Both run under the
// options' deadline and stop. Failures: "consumer start: <why>", "dump: <producer's failure>:
// <its standard error>" (judged first), "import: <consumer's failure>: <its standard error>".
Result<void> pipeCommands(const std::vector<std::string>& producer,
                          const std::vector<std::string>& consumer, const PipeOptions& options);

}  // namespace tamrel::staging
