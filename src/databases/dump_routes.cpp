#include <string>

#include <fmt/format.h>

#include "core/fs/gzip_stream.hpp"
#include "core/http/context.hpp"
#include "core/http/multipart.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "databases/database_dump.hpp"
#include "databases/database_handler.hpp"
#include "databases/dump_loading/dump_upload_load.hpp"
#include "databases/refusals.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

// The dump text held back before the answer starts: a dump that fails before it has written this
// much is answered as an error, not as a download.
constexpr size_t holdBackBytes = 64 << 10;

// The compressed dump on its way to the client: held back until the dump has written its first
// block, then streamed as it comes.
class DumpAnswer {
  public:
    DumpAnswer(http::Context& ctx) : ctx_(ctx), gzip_([this](std::string_view b) { send(b); }) {}

    // Takes the next piece of the dump; false once the answer cannot go on.
    bool take(std::string_view piece) {
        if (auto written = gzip_.write(piece); !written) {
            failure_ = written.error();
            return false;
        }
        dumped_ += piece.size();
        if (!started_ && dumped_ >= holdBackBytes) start({});
        return !clientGone_;
    }

    // Ends the stream after a dump that succeeded; false when the client could not get it whole.
    bool finish() {
        if (auto ended = gzip_.finish(); !ended) {
            failure_ = ended.error();
            return false;
        }
        if (!started_) start(held_.size());
        return !clientGone_ && ctx_.endStream();
    }

    bool started() const { return started_; }
    bool clientGone() const { return clientGone_; }
    // Why compressing failed, if it did.
    const std::optional<Error>& failure() const { return failure_; }

  private:
    void start(std::optional<std::uint64_t> length) {
        started_ = true;
        if (!ctx_.beginStream(200, "application/gzip", length)) clientGone_ = true;
        send(held_);
        held_.clear();
    }

    void send(std::string_view bytes) {
        if (!started_) {
            held_.append(bytes);
        } else if (!bytes.empty() && !clientGone_ && !ctx_.writeStream(bytes)) {
            clientGone_ = true;
        }
    }

    http::Context& ctx_;
    fs::GzipWriter gzip_;
    std::string held_;
    size_t dumped_ = 0;
    bool started_ = false;
    bool clientGone_ = false;
    std::optional<Error> failure_;
};

}  // namespace

void DatabaseHandler::Export(http::Context& ctx) const {
    std::string dbName(ctx.param("db_name"));
    if (!patterns::matches(patterns::dbNamePattern(), dbName)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    // The servers' own databases hold every account's password hash.
    if (isSystemMariaDBDatabase(dbName)) return answerSystemDatabase(ctx, dbName);
    ctx.setHeader("Content-Disposition", fmt::format("attachment; filename={}.sql.gz", dbName));
    DumpAnswer answer(ctx);
    auto run = dumpDatabase(
        dbName, [&](std::string_view piece) { return answer.take(piece); }, ctx.stopToken());

    std::optional<Error> failure;
    if (answer.failure()) {
        failure = *answer.failure();
    } else if (answer.clientGone()) {
        failure = Error("client closed the connection");
    } else if (!run.ok()) {
        failure = run.error();
    } else if (!answer.finish()) {
        failure = answer.failure() ? *answer.failure() : Error("client closed the connection");
    }
    if (!failure) {
        logInfo("database exported", {{"db_name", dbName}});
        return;
    }
    logError("mysqldump failed",
             {{"error", *failure}, {"db_name", dbName}, {"stderr", run.result.err}});
    // Once part of the file is out, the answer is left cut (no gzip trailer, no end of the
    // body), so that no client keeps a partial dump as a good one.
    if (answer.started()) return;
    ctx.removeHeader("Content-Disposition");
    ctx.envelope(500, nullptr, failure->text(), "Datenbankexport fehlgeschlagen");
}

void DatabaseHandler::Import(http::Context& ctx) const {
    std::string dbName(ctx.param("db_name"));
    if (!patterns::matches(patterns::dbNamePattern(), dbName)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    if (isSystemMariaDBDatabase(dbName)) return answerSystemDatabase(ctx, dbName);
    constexpr std::string_view noFile = "Keine Datei im Upload gefunden (Feld: file)";
    auto form = http::readMultipartForm(ctx);
    if (!form) return ctx.envelope(400, nullptr, form.error().text(), noFile);
    http::FormFile* file = form->file("file");
    if (file == nullptr) return ctx.envelope(400, nullptr, "http: no such file", noFile);
    auto reader = fs::GzipReader::open(file->content.get());
    if (!reader) {
        return ctx.envelope(400, nullptr, reader.error().text(),
                            "Datei ist kein gültiges gzip-Archiv");
    }

    auto loaded = loadDumpUpload(
        dbName, [&] { return reader->next(); }, ctx.stopToken());
    if (!loaded) return answerRefusal(ctx, loaded.error());
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich importiert");
}

}  // namespace tamrel::databases
