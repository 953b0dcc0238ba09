// Pulls a database from a customer's former server: mysqldump runs there over SSH and its output
// flows through the agent into the local client, which loads it into the database of the same
// name here as that database's loading account. Only the private key, when one is given, and the
// client's option file touch the disk, and only until the answer.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/known_hosts.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/base64.hpp"
#include "databases/database_handler.hpp"
#include "databases/dump_loading/dump_input.hpp"
#include "databases/dump_loading/loading_account.hpp"
#include "databases/import_ssh/dump_relay.hpp"
#include "databases/import_ssh/ssh_dump_command.hpp"
#include "databases/refusals.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

struct ImportSSHRequest {
    std::string dbName;
    std::string sourceHost;
    std::int64_t sourcePort = 0;
    std::string sourceUser;
    std::string sshPassword;
    std::string sshKeyB64;

    static constexpr auto fields() {
        using R = ImportSSHRequest;
        return std::tuple{
            requiredField("db_name", &R::dbName),   requiredField("source_host", &R::sourceHost),
            field("source_port", &R::sourcePort),   requiredField("source_user", &R::sourceUser),
            field("ssh_password", &R::sshPassword), field("ssh_key_b64", &R::sshKeyB64)};
    }
};

constexpr std::string_view importFailed = "MySQL-Import fehlgeschlagen";
constexpr std::string_view mysqlNotStarted = "mysql konnte nicht gestartet werden";

}  // namespace

void DatabaseHandler::ImportDatabaseViaSSH(http::Context& ctx) const {
    auto req = ctx.bindJson<ImportSSHRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    if (!patterns::matches(patterns::dbNamePattern(), req->dbName)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    // Loaded as root, a dump into mysql would replace the grant tables with the source's.
    if (isSystemMariaDBDatabase(req->dbName)) return answerSystemDatabase(ctx, req->dbName);
    if (!patterns::matches(patterns::sshUserPattern(), req->sourceUser) ||
        !patterns::matches(patterns::sshHostPattern(), req->sourceHost)) {
        return ctx.envelope(400, nullptr, "invalid source", "Ungültiger Quell-Benutzer oder -Host");
    }
    std::optional<std::string> key;
    if (!req->sshKeyB64.empty()) {
        key = text::decodeBase64(req->sshKeyB64);
        if (!key) return ctx.envelope(400, nullptr, "invalid base64 for ssh_key_b64", "");
    } else if (req->sshPassword.empty()) {
        return ctx.envelope(400, nullptr, "ssh_password or ssh_key_b64 required", "");
    }
    const std::string& db = req->dbName;

    // The dump comes from a server the customer controls: it runs as the database's loading
    // account, with no more rights than the database's own.
    auto load = DumpLoad::open(db);
    if (!load) {
        logError("import-ssh: mysql import failed", {{"db", db}, {"error", load.error()}});
        return ctx.envelope(500, nullptr, fmt::format("mysql: {}", load.error().text()),
                            importFailed);
    }
    // The local client tries the database before anything is fetched: once the dump flows, a
    // client that gave up would leave the SSH side failing on its cut output, and the missing
    // database would be reported as the source's failure.
    auto probe = exec::runChecked(load->clientArgv(),
                                  {.input = std::string(), .capture = exec::Capture::stderrOnly});
    if (!probe.started) return ctx.envelope(500, nullptr, probe.failure->text(), mysqlNotStarted);
    if (!probe.ok()) {
        logError("import-ssh: mysql import failed",
                 {{"db", db}, {"error", *probe.failure}, {"stderr", probe.result.err}});
        return ctx.envelope(500, nullptr,
                            fmt::format("mysql: {}: {}", probe.failure->text(), probe.result.err),
                            importFailed);
    }

    SSHDumpPlan plan{.dbName = db,
                     .user = req->sourceUser,
                     .host = req->sourceHost,
                     .port = sshPortOrDefault(req->sourcePort)};
    // From its creation on, the key file is removed before any answer.
    std::optional<fs::TempFile> keyFile;
    if (key) {
        auto created = fs::TempFile::create("dbimport-key-", "");
        if (!created) {
            return ctx.envelope(500, nullptr, created.error().text(), "Temp-Key fehlgeschlagen");
        }
        keyFile.emplace(std::move(*created));
        auto keyFailure = [&](const Error& failure, std::string_view message) {
            keyFile.reset();
            ctx.envelope(500, nullptr, failure.text(), message);
        };
        int fd = keyFile->fd().get();
        if (auto written = fs::writeAll(fd, *key, keyFile->path()); !written) {
            return keyFailure(written.error(), "Key schreiben fehlgeschlagen");
        }
        if (::fchmod(fd, 0600) != 0) {
            int err = errno;
            return keyFailure(fs::sysError("chmod", keyFile->path(), err),
                              "Key chmod fehlgeschlagen");
        }
        keyFile->fd().reset();
        plan.keyPath = keyFile->path();
    }
    plan.knownHostsPath = host::ensureKnownHosts();

    // The source server is the customer's: the SSH client gets none of the agent's own
    // configuration variables, and the password only in sshpass's environment. Its output passes
    // through the agent, which points the dump's DEFINER clauses at the loading account.
    DumpRelay relay;
    DumpInput input([&] { return relay.next(); });
    exec::RunOptions clientOptions{.inputSource = [&] { return input.next(); },
                                   .capture = exec::Capture::stderrOnly};
    auto client = exec::start(load->clientArgv(), clientOptions);
    if (!client) {
        keyFile.reset();
        return ctx.envelope(500, nullptr, client.error().text(), mysqlNotStarted);
    }
    exec::RunOptions sshOptions{
        .env = key ? exec::customerEnvironment()
                   : exec::customerEnvironment({"SSHPASS=" + req->sshPassword}),
        .outputSink = [&](std::string_view piece) { return relay.push(piece); },
        .capture = exec::Capture::separate};
    exec::RunResult loaded;
    Result<exec::RunResult> fetched = fail("not run");
    {
        std::jthread clientWait([&] {
            loaded = client->wait();
            relay.readerGone();
        });
        fetched = exec::run(sshDumpArgv(plan), sshOptions);
        relay.close();
    }
    keyFile.reset();

    if (!fetched) {
        return ctx.envelope(500, nullptr, fetched.error().text(),
                            "SSH konnte nicht gestartet werden");
    }
    // The SSH side is judged first: when the source failed, what the client made of the cut
    // dump says nothing new. An SSH side stopped because the client had ended is the client's
    // failure.
    if (!fetched->ok() && !(fetched->cancelled && relay.wasReaderGone())) {
        Error failure = fetched->failure();
        logError("import-ssh: mysqldump failed",
                 {{"db", db}, {"error", failure}, {"stderr", fetched->err}});
        return ctx.envelope(502, nullptr,
                            fmt::format("mysqldump: {}: {}", failure.text(), fetched->err),
                            "mysqldump fehlgeschlagen");
    }
    if (!loaded.ok() || loaded.inputError) {
        Error failure = loaded.inputError ? *loaded.inputError : loaded.failure();
        logError("import-ssh: mysql import failed",
                 {{"db", db}, {"error", failure}, {"stderr", loaded.err}});
        return ctx.envelope(500, nullptr, fmt::format("mysql: {}: {}", failure.text(), loaded.err),
                            importFailed);
    }
    logInfo("database imported via SSH pipe", {{"db", db}, {"host", req->sourceHost}});
    ctx.envelope(200, nullptr, nullptr, "Datenbank importiert");
}

}  // namespace tamrel::databases
