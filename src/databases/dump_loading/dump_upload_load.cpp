/*
 * Loads an uploaded dump through a client process that runs as the database's loading account. The
 * account is opened first; then the source's pieces pass through DumpInput, which rewrites their
 * DEFINER clauses, into the client's input. Failures of the account, the source or the client all
 * become a logged 500 refusal.
 */
#include "databases/dump_loading/dump_upload_load.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "databases/dump_loading/dump_input.hpp"
#include "databases/dump_loading/loading_account.hpp"

namespace tamrel::databases {

namespace {

constexpr std::string_view importFailed = "Datenbankimport fehlgeschlagen";

}  // namespace

Outcome<> loadDumpUpload(const std::string& database,
                         std::function<Result<std::string_view>()> source, std::stop_token stop) {
    // The dump is the uploader's text: it runs as the database's loading account, with no more
    // rights than the database's own.
    auto load = DumpLoad::open(database);
    // Without a loading account the source is never read and no client starts.
    if (!load) {
        logError("mysql import failed", {{"error", load.error()}, {"db_name", database}});
        return refuse(500, fmt::format("mysql import: {}", load.error().text()),
                      std::string(importFailed));
    }
    DumpInput input(std::move(source));
    // The lambda refers to the local input, which outlives the run because runChecked returns only
    // when the client is done.
    auto run = exec::runChecked(load->clientArgv(), {.inputSource = [&] { return input.next(); },
                                                     .capture = exec::Capture::stderrOnly,
                                                     .stop = stop});
    std::optional<Error> failure;
    // The input error is looked at first: a source that breaks off can make the client fail too,
    // and the source's error names the cause.
    if (run.result.inputError) {
        failure = *run.result.inputError;
    } else if (!run.ok()) {
        failure = *run.failure;
    }
    if (failure) {
        std::string said(run.said());
        logError("mysql import failed",
                 {{"error", *failure}, {"db_name", database}, {"stderr", said}});
        return refuse(500, fmt::format("mysql import: {}: {}", failure->text(), said),
                      std::string(importFailed));
    }
    logInfo("database imported", {{"db_name", database}});
    return {};
}

}  // namespace tamrel::databases
