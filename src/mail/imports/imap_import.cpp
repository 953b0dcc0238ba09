#include "mail/imports/imap_import.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/background/background_threads.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "mail/imports/imapsync_fallback.hpp"
#include "mail/imports/import_login.hpp"
#include "mail/imports/import_source_check.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/vmail_tree.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view phaseConnecting = "Verbindung wird hergestellt…";
constexpr std::string_view phaseStarted = "IMAP-Verbindung…";
constexpr std::string_view phaseImporting = "E-Mails werden importiert…";
constexpr std::string_view canceledByUser = "Migration vom Benutzer abgebrochen";
constexpr auto jobLifetimeAfterEnd = std::chrono::seconds(300);
constexpr auto sampleInterval = std::chrono::milliseconds(500);

// The table of jobs: lookups share the lock, insertions and removals hold it alone. A job's own
// lock is never taken while the table's is held.
struct ImportJobTable {
    std::shared_mutex mu;
    std::map<std::string, std::shared_ptr<imapMigrationJob>, std::less<>> jobs;
};

ImportJobTable& importJobs() {
    static ImportJobTable table;
    return table;
}

std::shared_ptr<imapMigrationJob> findImportJob(std::string_view id) {
    ImportJobTable& table = importJobs();
    std::shared_lock lock(table.mu);
    auto it = table.jobs.find(id);
    return it == table.jobs.end() ? nullptr : it->second;
}

// Ids stay unique for the life of the process, so a second import of one mailbox never takes
// the place of the first.
std::string newImportJobId(std::string_view email) {
    static std::atomic<std::uint64_t> sequence{0};
    return fmt::format("imap-{}-{}-{}", email, ::getpid(), ++sequence);
}

std::int64_t countEntriesAt(int dirFd, const char* name) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    std::int64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode)) {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

std::int64_t growth(std::int64_t now, std::int64_t start) {
    return now > start ? now - start : 0;
}

// Sets the job's end unless a cancel came first; false when it had.
bool finishImportJob(imapMigrationJob& job, std::string_view status, std::string_view error,
                     std::optional<std::int64_t> imported = std::nullopt) {
    std::lock_guard lock(job.mu);
    if (job.Status == "canceled") return false;
    job.Status = status;
    job.Error = error;
    if (imported) job.Imported = *imported;
    if (status == "done") job.Folder.clear();
    return true;
}

// Removes the job's entry once its time is up, and only its own: an entry that meanwhile holds
// another job stays.
void expireImportJobLater(const std::shared_ptr<imapMigrationJob>& job) {
    background::start("imap import expiry", [job](std::stop_token stop) {
        if (!background::pause(stop, jobLifetimeAfterEnd)) return;
        ImportJobTable& table = importJobs();
        std::unique_lock lock(table.mu);
        auto it = table.jobs.find(job->ID);
        if (it != table.jobs.end() && it->second == job) table.jobs.erase(it);
    });
}

// doveadm's configuration for the run: the host's own, plus the remote password, which never
// appears on a command line. A 0600 file of the agent's, removed when the run ends.
Result<fs::TempFile> writeImportConfig(const std::string& password) {
    auto file = fs::TempFile::create("tamrel-imapc-", ".conf");
    if (!file) return std::unexpected(file.error());
    const std::string text = fmt::format("!include {}\nimapc_password = {}\n", dovecot::mainConf(),
                                         dovecotQuotedValue(password));
    if (auto written = fs::writeAll(file->fd().get(), text, file->path()); !written) {
        return std::unexpected(written.error());
    }
    file->fd().reset();
    return file;
}

// The commands' environment: the agent's without its own configuration (the API token, the
// database root password…), which programs talking to a remote server have no use for, and
// HOME=/tmp in place of any HOME.
std::vector<std::string> importEnvironment() {
    return exec::customerEnvironment({"HOME=/tmp"});
}

// The second attempt, after doveadm failed with `doveadmOutput`. Without a login of its own
// to the local mailbox the job ends with doveadm's failure.
Result<void> importThroughImapsync(imapMigrationJob& job, const std::string& address,
                                   const ImportSource& source, const ImapsyncSource& install,
                                   std::string_view doveadmOutput) {
    auto login = ImportLogin::create(address);
    if (!login) {
        logWarn("imapsync fallback has no login to the local mailbox",
                {{"email", address}, {"error", login.error()}});
        return failf("doveadm import failed: {}", doveadmOutput);
    }
    return runImapsyncFallback(job, address, source, *login, install, importEnvironment(),
                               job.cancel.get_token());
}

void runImapMigration(std::shared_ptr<imapMigrationJob> job, std::string address,
                      std::string maildirRelative, ImportSource source, ImapsyncSource install,
                      std::stop_token agentStop) {
    // The agent stopping ends the import like a cancel does.
    std::stop_callback onAgentStop(agentStop, [&job] { job->cancel.request_stop(); });
    logInfo("starting IMAP migration", {{"email", address}, {"source", source.host}});
    const std::int64_t start = countMaildirFiles(maildirRelative);

    std::stop_source samplerStop;
    background::start("imap import progress", [job, maildirRelative, start,
                                               stop = samplerStop.get_token()](std::stop_token) {
        do {
            const std::int64_t now = countMaildirFiles(maildirRelative);
            std::lock_guard lock(job->mu);
            if (job->Status == "running") job->Imported = growth(now, start);
        } while (background::pause(stop, sampleInterval));
    });
    {
        std::lock_guard lock(job->mu);
        job->Folder = phaseStarted;
    }
    std::optional<exec::CheckedRun> attempt;
    std::optional<fs::TempFile> config;
    std::string configError;
    if (auto written = writeImportConfig(source.password)) {
        config.emplace(std::move(*written));
    } else {
        configError = written.error().text();
    }
    if (config) {
        // Without implicit TLS the plain port is upgraded with STARTTLS; the remote
        // certificate is verified either way, so the password never crosses in the clear.
        // Dovecot verifies the certificate against imapc_host and has no setting of its own for
        // that name, so doveadm is given the name and looks it up again; only the copy program
        // is held to the checked address.
        std::vector<std::string> argv = {
            "doveadm",
            "-c",
            config->path(),
            "-o",
            "imapc_host=" + source.host,
            "-o",
            fmt::format("imapc_port={}", source.port),
            "-o",
            "imapc_user=" + source.user,
            "-o",
            std::string("imapc_ssl=") + (source.ssl ? "imaps" : "starttls"),
            "-o",
            "imapc_ssl_verify=yes",
            "import",
            "-u",
            address,
            "imapc:",
            "",
            "ALL"};
        {
            std::lock_guard lock(job->mu);
            job->Folder = phaseImporting;
        }
        exec::RunOptions options;
        options.capture = exec::Capture::combined;
        options.stop = job->cancel.get_token();
        options.env = importEnvironment();
        attempt = exec::runChecked(std::move(argv), options);
    }
    samplerStop.request_stop();

    auto ended = [&] {
        config.reset();  // the password file goes first
        expireImportJobLater(job);
    };
    if (job->cancel.stop_requested() && [&] {
            std::lock_guard lock(job->mu);
            return job->Status == "canceled";
        }()) {
        logInfo("IMAP migration canceled", {{"email", address}});
        return ended();
    }
    if (!config) {
        finishImportJob(*job, "error", configError);
        return ended();
    }
    if (!attempt->ok()) {
        logWarn("doveadm import failed, trying imapsync fallback",
                {{"email", address}, {"error", *attempt->failure}, {"output", attempt->said()}});
        config.reset();
        if (auto copied =
                importThroughImapsync(*job, address, source, install, attempt->result.out);
            !copied) {
            if (!finishImportJob(*job, "error", copied.error().text())) {
                logInfo("IMAP migration canceled", {{"email", address}});
            }
            return ended();
        }
        logInfo("IMAP migration completed via imapsync", {{"email", address}});
    } else {
        logInfo("IMAP migration completed via doveadm", {{"email", address}});
    }
    const std::int64_t end = countMaildirFiles(maildirRelative);
    if (!finishImportJob(*job, "done", "", growth(end, start))) {
        logInfo("IMAP migration canceled", {{"email", address}});
    }
    ended();
}

// Makes new/, cur/ and tmp/ of the mailbox's Maildir (0700, missing parents too) and gives the
// domain's tree to vmail, through handles that follow no link below /var/vmail.
Result<void> prepareImportMaildir(const MailboxKey& key, const std::string& maildirRelative) {
    fs::UniqueFd base(::open(vmailDir, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) return std::unexpected(fs::sysError("open", vmailDir, errno));
    for (const char* sub : {"new", "cur", "tmp"}) {
        auto made =
            fs::makeDirsAt(base.get(), maildirRelative + "/" + sub, 0700, std::nullopt, vmailDir);
        if (!made) return std::unexpected(made.error());
    }
    const std::string domainDir = std::string(vmailDir) + "/" + key.domain;
    if (auto vmail = vmailOwnership()) (void)fs::chownTreeBeneath(vmailDir, domainDir, *vmail);
    for (const std::string& dir : {domainDir, key.home(), key.home() + "/Maildir"}) {
        (void)fs::setOwnerModeBeneath(vmailDir, dir, std::nullopt, 0700);
    }
    return {};
}

bool hasControlBreak(std::string_view value) {
    return value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

}  // namespace

Json imapMigrationJob::statusJson() {
    std::lock_guard lock(mu);
    return Json{{"id", ID},         {"email", Email}, {"status", Status}, {"imported", Imported},
                {"folder", Folder}, {"error", Error}};
}

std::string dovecotQuotedValue(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string importSourceRefusal(const imapMigrationRequest& req) {
    if (hasControlBreak(req.SourcePassword)) return "invalid source password";
    if (hasControlBreak(req.SourceUser)) return "invalid source user";
    in6_addr address6{};
    in_addr address4{};
    const bool isAddress = ::inet_pton(AF_INET, req.SourceHost.c_str(), &address4) == 1 ||
                           ::inet_pton(AF_INET6, req.SourceHost.c_str(), &address6) == 1;
    if (hasControlBreak(req.SourceHost) ||
        (!isAddress && !patterns::matches(patterns::hostnamePattern(), req.SourceHost))) {
        return "invalid source host";
    }
    if (req.SourcePort < 0 || req.SourcePort > 65535) return "invalid source port";
    return {};
}

std::int64_t countMaildirFiles(const std::string& maildirRelative) {
    auto maildir = fs::openBeneath(vmailDir, maildirRelative, O_RDONLY | O_DIRECTORY);
    if (!maildir) return 0;
    std::int64_t count =
        countEntriesAt(maildir->get(), "new") + countEntriesAt(maildir->get(), "cur");
    int listing = ::openat(maildir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return count;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return count;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with('.') || name == "." || name == "..") continue;
        int folder = ::openat(maildir->get(), entry->d_name,
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        count += countEntriesAt(folder, "new") + countEntriesAt(folder, "cur");
        ::close(folder);
    }
    ::closedir(dir);
    return count;
}

MailboxAnswer startImapMigration(std::string_view email, const imapMigrationRequest& given,
                                 const ImapsyncSource& install) {
    if (email.empty()) return failure(400, "email required", "");
    imapMigrationRequest req = given;
    if (req.SourcePort == 0) req.SourcePort = req.SourceSSL ? 993 : 143;
    auto key = mailboxKey(email);
    if (!key) return failure(400, "invalid email", "");
    if (std::string refusal = importSourceRefusal(req); !refusal.empty()) {
        return failure(400, refusal, "Ungültige Eingabe");
    }
    // Refused before anything connects: the programs' errors would carry an internal
    // service's answer back to the caller.
    auto checkedAddress = checkedSourceAddress(req.SourceHost);
    if (!checkedAddress) return failure(400, checkedAddress.error().text(), "Ungültige Eingabe");
    const std::string maildirRelative = key->homeRelative() + "/Maildir";
    if (auto prepared = prepareImportMaildir(*key, maildirRelative); !prepared) {
        logError("failed to create maildir for migration",
                 {{"error", prepared.error()}, {"path", key->home() + "/Maildir"}});
        return failure(500, prepared.error().text(), "Maildir konnte nicht angelegt werden");
    }
    auto job = std::make_shared<imapMigrationJob>();
    job->ID = newImportJobId(email);
    job->Email = email;
    job->Status = "running";
    job->Folder = phaseConnecting;
    {
        ImportJobTable& table = importJobs();
        std::unique_lock lock(table.mu);
        table.jobs[job->ID] = job;
    }
    ImportSource source{.host = req.SourceHost,
                        .address = std::move(*checkedAddress),
                        .port = req.SourcePort,
                        .user = req.SourceUser,
                        .password = req.SourcePassword,
                        .ssl = req.SourceSSL};
    background::start("imap import " + job->ID,
                      [job, address = key->address, maildirRelative, source = std::move(source),
                       install](std::stop_token stop) mutable {
                          runImapMigration(job, address, maildirRelative, std::move(source),
                                           std::move(install), stop);
                      });
    return {.status = 202, .data = Json{{"job_id", job->ID}}, .message = "Migration gestartet"};
}

MailboxAnswer imapMigrationStatus(std::string_view jobId) {
    auto job = findImportJob(jobId);
    if (!job) return failure(404, "job not found", "");
    return {.status = 200, .data = job->statusJson(), .message = ""};
}

MailboxAnswer cancelImapMigration(std::string_view jobId) {
    auto job = findImportJob(jobId);
    if (!job) return failure(404, "job not found", "Job nicht gefunden");
    std::string email;
    {
        std::lock_guard lock(job->mu);
        if (job->Status != "running") {
            return {.status = 200, .data = nullptr, .message = "Job ist nicht mehr aktiv"};
        }
        job->Status = "canceled";
        job->Error = canceledByUser;
        email = job->Email;
        // Stops the running doveadm with its whole process group.
        job->cancel.request_stop();
    }
    logInfo("IMAP migration canceled by user", {{"job_id", job->ID}, {"email", email}});
    return {.status = 200, .data = nullptr, .message = "Migration abgebrochen"};
}

}  // namespace tamrel::mail
