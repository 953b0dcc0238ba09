// mysqldump runs on the source over SSH and its output flows through the agent into the local
// client. Only the private key, when one is given, and the client's option file touch the disk,
// and only until the function returns.
#include "databases/import_ssh/ssh_import.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/host/known_hosts.hpp"
#include "core/log/log.hpp"
#include "databases/dump_loading/dump_input.hpp"
#include "databases/dump_loading/loading_account.hpp"
#include "databases/import_ssh/dump_relay.hpp"
#include "databases/import_ssh/ssh_dump_command.hpp"

namespace tamrel::databases {

namespace {

constexpr std::string_view importFailed = "MySQL-Import fehlgeschlagen";
constexpr std::string_view mysqlNotStarted = "mysql konnte nicht gestartet werden";

}  // namespace

Outcome<> importDatabaseViaSSH(const SSHImport& import,
                               const std::optional<std::string>& knownHosts) {
    const std::string& db = import.database;
    // The dump comes from a server the customer controls: it runs as the database's loading
    // account, with no more rights than the database's own.
    auto load = DumpLoad::open(db);
    if (!load) {
        logError("import-ssh: mysql import failed", {{"db", db}, {"error", load.error()}});
        return refuse(500, fmt::format("mysql: {}", load.error().text()),
                      std::string(importFailed));
    }
    // The local client tries the database before anything is fetched: once the dump flows, a
    // client that gave up would leave the SSH side failing on its cut output, and the missing
    // database would be reported as the source's failure.
    auto probe = exec::runChecked(load->clientArgv(),
                                  {.input = std::string(), .capture = exec::Capture::stderrOnly});
    if (!probe.started) return refuse(500, probe.failure->text(), std::string(mysqlNotStarted));
    if (!probe.ok()) {
        logError("import-ssh: mysql import failed",
                 {{"db", db}, {"error", *probe.failure}, {"stderr", probe.result.err}});
        return refuse(500, fmt::format("mysql: {}: {}", probe.failure->text(), probe.result.err),
                      std::string(importFailed));
    }

    SSHDumpPlan plan{.dbName = db,
                     .user = import.sourceUser,
                     .host = import.sourceHost,
                     .port = import.sourcePort};
    // From its creation on, the key file is removed before the function returns.
    std::optional<fs::TempFile> keyFile;
    if (import.privateKey) {
        auto created = fs::TempFile::create("dbimport-key-", "");
        if (!created) return refuse(500, created.error().text(), "Temp-Key fehlgeschlagen");
        keyFile.emplace(std::move(*created));
        int fd = keyFile->fd().get();
        if (auto written = fs::writeAll(fd, *import.privateKey, keyFile->path()); !written) {
            return refuse(500, written.error().text(), "Key schreiben fehlgeschlagen");
        }
        if (::fchmod(fd, 0600) != 0) {
            int err = errno;
            return refuse(500, fs::sysError("chmod", keyFile->path(), err).text(),
                          "Key chmod fehlgeschlagen");
        }
        keyFile->fd().reset();
        plan.keyPath = keyFile->path();
    }
    plan.knownHostsPath = knownHosts ? *knownHosts : host::ensureKnownHosts();

    // The source server is the customer's: the SSH client gets none of the agent's own
    // configuration variables, and the password only in sshpass's environment. Its output passes
    // through the agent, which points the dump's DEFINER clauses at the loading account.
    DumpRelay relay;
    DumpInput input([&] { return relay.next(); });
    exec::RunOptions clientOptions{.inputSource = [&] { return input.next(); },
                                   .capture = exec::Capture::stderrOnly};
    auto client = exec::start(load->clientArgv(), clientOptions);
    if (!client) return refuse(500, client.error().text(), std::string(mysqlNotStarted));
    exec::RunOptions sshOptions{
        .env = import.privateKey ? exec::customerEnvironment()
                                 : exec::customerEnvironment({"SSHPASS=" + import.password}),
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
        return refuse(500, fetched.error().text(), "SSH konnte nicht gestartet werden");
    }
    // The SSH side is judged first: when the source failed, what the client made of the cut
    // dump says nothing new. An SSH side stopped because the client had ended is the client's
    // failure.
    if (!fetched->ok() && !(fetched->cancelled && relay.wasReaderGone())) {
        Error failure = fetched->failure();
        logError("import-ssh: mysqldump failed",
                 {{"db", db}, {"error", failure}, {"stderr", fetched->err}});
        return refuse(502, fmt::format("mysqldump: {}: {}", failure.text(), fetched->err),
                      "mysqldump fehlgeschlagen");
    }
    if (!loaded.ok() || loaded.inputError) {
        Error failure = loaded.inputError ? *loaded.inputError : loaded.failure();
        logError("import-ssh: mysql import failed",
                 {{"db", db}, {"error", failure}, {"stderr", loaded.err}});
        return refuse(500, fmt::format("mysql: {}: {}", failure.text(), loaded.err),
                      std::string(importFailed));
    }
    logInfo("database imported via SSH pipe", {{"db", db}, {"host", import.sourceHost}});
    return {};
}

}  // namespace tamrel::databases
