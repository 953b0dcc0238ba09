#include "core/exec/piped_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/fs/unique_fd.hpp"

namespace tamrel::exec {

std::expected<PipedRun, PipeStartFailure> runPiped(const std::vector<std::string>& writerArgv,
                                                   const RunOptions& writerOptions,
                                                   const std::vector<std::string>& readerArgv,
                                                   const RunOptions& readerOptions) {
    int fds[2];
    // Close-on-exec on both ends: each child gets only its own end, as its standard stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(PipeStartFailure{
            PipeStep::pipe, Error(fmt::format("create pipe: {}", std::strerror(errno)))});
    }
    fs::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    RunOptions readerSide = readerOptions;
    readerSide.input.reset();
    readerSide.inputSource = {};
    readerSide.inputFd = readEnd.get();
    auto reader = start(readerArgv, readerSide);
    readEnd.reset();
    if (!reader) return std::unexpected(PipeStartFailure{PipeStep::reader, reader.error()});

    RunOptions writerSide = writerOptions;
    writerSide.outputSink = {};
    writerSide.outputFd = writeEnd.get();
    auto writer = start(writerArgv, writerSide);
    // From here the writer holds the only write end, so the reader's input ends with it.
    writeEnd.reset();
    if (!writer) {
        reader->wait();
        return std::unexpected(PipeStartFailure{PipeStep::writer, writer.error()});
    }

    PipedRun result;
    {
        std::jthread readerWait([&] { result.reader = reader->wait(); });
        result.writer = writer->wait();
    }
    return result;
}

}  // namespace tamrel::exec
