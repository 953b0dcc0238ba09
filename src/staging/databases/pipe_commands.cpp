/*
 * Joins two programs through a relay in memory: the producer's output is pushed in, and the
 * consumer's input is pulled out, through the DEFINER rewriting when that is asked for. The
 * consumer is started first and waited for on a second thread while the producer runs on the
 * calling one. Closing the relay ends the consumer's input, and the end of the consumer releases
 * the producer. Results are judged only after both have ended.
 */
#include "staging/databases/pipe_commands.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/exec/run.hpp"
#include "core/text/trim_space.hpp"
#include "databases/dump_loading/dump_input.hpp"
#include "databases/import_ssh/dump_relay.hpp"

namespace tamrel::staging {

namespace {

// "<step>: <failure>: <what the program said>", keeping the failure as the cause.
std::unexpected<Error> failedStep(std::string_view step, const Error& failure,
                                  std::string_view said) {
    return std::unexpected(Error::wrapping(
        fmt::format("{}: {}: {}", step, failure.text(), text::trimSpace(said)), failure));
}

}  // namespace

Result<void> pipeCommands(const std::vector<std::string>& producer,
                          const std::vector<std::string>& consumer, const PipeOptions& options) {
    databases::DumpRelay relay;
    // Pulls from the relay only when the consumer asks for more; unused unless rewriteDefiners is
    // set.
    databases::DumpInput rewritten([&] { return relay.next(); });
    exec::RunOptions consumerOptions{
        .inputSource =
            options.rewriteDefiners
                ? std::function<Result<std::string_view>()>([&] { return rewritten.next(); })
                : std::function<Result<std::string_view>()>([&] { return relay.next(); }),
        .capture = exec::Capture::stderrOnly,
        .deadline = options.deadline,
        .stop = options.stop};
    auto started = exec::start(consumer, consumerOptions);
    if (!started) return wrap("consumer start", started.error());

    exec::RunOptions producerOptions{
        .env = options.producerEnv,
        .outputSink = [&](std::string_view piece) { return relay.push(piece); },
        .capture = exec::Capture::separate,
        .deadline = options.deadline,
        .stop = options.stop};
    exec::RunResult loaded;
    // A placeholder, replaced by the producer's result before it is read.
    Result<exec::RunResult> dumped = fail("not run");
    {
        // Declared inside the block so that its destructor joins there: `loaded` is complete
        // before it is judged. Without readerGone, a push could wait for a consumer that has
        // already ended.
        std::jthread consumerWait([&] {
            loaded = started->wait();
            relay.readerGone();
        });
        if (!options.consumerPrefix.empty()) relay.push(options.consumerPrefix);
        dumped = exec::run(producer, producerOptions);
        // Must come before the join at the end of the block, because the consumer would otherwise
        // wait for more input and the join would not return.
        relay.close();
    }
    if (!dumped) return wrap("dump", dumped.error());
    // A producer stopped because the consumer had ended is the consumer's failure.
    if (!dumped->ok() && !(dumped->cancelled && relay.wasReaderGone())) {
        Error failure = dumped->failure();
        return failedStep("dump", failure, dumped->err);
    }
    // An error in feeding the input is preferred to the exit status, as it lies nearer the cause.
    if (!loaded.ok() || loaded.inputError) {
        Error failure = loaded.inputError ? *loaded.inputError : loaded.failure();
        return failedStep("import", failure, loaded.err);
    }
    return {};
}

}  // namespace tamrel::staging
