/*
 * Streams a child's standard output into an already open descriptor by way of an output sink.
 */
#include "core/exec/run_into_file.hpp"

#include "core/fs/write_all.hpp"

namespace tamrel::exec {

CheckedRun runIntoFile(std::vector<std::string> argv, int out, const std::string& path,
                       std::stop_token stop, std::optional<Error>& writeError,
                       std::optional<std::vector<std::string>> env) {
    return runChecked(std::move(argv), {.env = std::move(env),
                                        .outputSink =
                                            [&](std::string_view piece) {
                                                auto written = fs::writeAll(out, piece, path);
                                                // Assigned on failure only, so pass writeError in
                                                // empty. Returning false ends the run just as a stop
                                                // request would, and writeError is what tells the
                                                // two apart.
                                                if (!written) writeError = written.error();
                                                return written.has_value();
                                            },
                                        .capture = Capture::separate,
                                        .stop = stop});
}

}  // namespace tamrel::exec
