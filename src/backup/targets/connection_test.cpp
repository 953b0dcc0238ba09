/*
 * Checks a backup target by using it the way a backup would reach it, and turns the result into a
 * status and a message. The entry point at the end picks one test by the target's name. Each test
 * validates its input where it has required fields, prepares what the connection needs, then makes
 * the attempt, and leaves at the first failure. Status 400 stands for unusable input, 500 for
 * preparation that failed on this host and 502 for a target that could not be used. S3 and SFTP
 * share the same restic probe and differ only in address and credentials.
 */
#include "backup/targets/connection_test.hpp"

#include <vector>

#include "backup/backup_handler.hpp"
#include "backup/repo_address.hpp"
#include "backup/targets/lftp_run.hpp"
#include "backup/targets/lftp_script.hpp"
#include "backup/targets/ssh_client_block.hpp"
#include "backup/targets/target_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/net/ip_text.hpp"

namespace tamrel::backup {

namespace {

ConnectionTestOutcome passed(std::string message) {
    return {.status = 200, .error = std::nullopt, .message = std::move(message)};
}

// `error` takes the technical text of the failed step, `message` the German sentence that goes
// with it.
ConnectionTestOutcome refused(int status, std::string error, std::string message) {
    return {.status = status, .error = std::move(error), .message = std::move(message)};
}

// Opens the test repository restic finds through `env`, or creates it; the failure text of
// "restic init" when neither works.
std::optional<std::string> probeTestRepository(const std::vector<std::string>& env) {
    // Listing comes first because a repository left by an earlier test answers it; --no-lock keeps
    // the listing from writing a lock. Only the exit status counts, so no output is captured.
    auto listing = exec::runChecked({"restic", "snapshots", "--no-lock"},
                                    {.env = env, .capture = exec::Capture::none});
    if (listing.ok()) return std::nullopt;
    auto init =
        exec::runChecked({"restic", "init"}, {.env = env, .capture = exec::Capture::stderrOnly});
    if (init.ok()) return std::nullopt;
    std::string said(init.said());
    // A run that printed nothing to stderr still needs a reason, so the text of the failure itself
    // stands in. This matters because the caller shows the returned text as the error.
    if (said.empty()) said = init.failure->text();
    // An existing repository also counts as success, since restic had to reach the storage to find
    // it.
    if (resticSaysRepoExists(said)) return std::nullopt;
    return said;
}

ConnectionTestOutcome testS3(const Config& cfg, const TestConnectionRequest& r) {
    if (r.S3Bucket.empty() || r.S3AccessKey.empty() || r.S3SecretKey.empty()) {
        return refused(400, "missing s3 fields",
                       "Bucket, Access Key und Secret Key sind erforderlich");
    }
    std::string repo = s3RepoURL(r.S3Endpoint, r.S3Bucket, r.S3Path, connectionTestSegment);
    // Password and keys travel in the environment, so they do not appear among restic's
    // command-line arguments.
    auto failure = probeTestRepository(exec::agentEnvironment(
        {"RESTIC_REPOSITORY=" + repo, "RESTIC_PASSWORD=" + cfg.backupTestRepoPassword,
         "AWS_ACCESS_KEY_ID=" + r.S3AccessKey, "AWS_SECRET_ACCESS_KEY=" + r.S3SecretKey}));
    if (failure) return refused(502, *failure, "S3-Verbindung fehlgeschlagen");
    return passed("S3-Verbindung erfolgreich");
}

ConnectionTestOutcome testSFTP(const Config& cfg, const TestConnectionRequest& r) {
    if (r.SFTPHost.empty() || r.SFTPUser.empty()) {
        return refused(400, "missing sftp fields", "SFTP-Host und -Benutzer sind erforderlich");
    }
    // Must run before the probe: the repository address below is built without the port, which is
    // handed over only here.
    if (auto auth = ensureSFTPBackupAuth(r.SFTPHost, r.SFTPPort, r.SFTPUser); !auth) {
        return refused(500, auth.error().text(),
                       "SFTP-Authentifizierung konnte nicht eingerichtet werden");
    }
    std::string repo = sftpRepoURL(r.SFTPHost, r.SFTPUser, r.SFTPPath, connectionTestSegment);
    auto failure = probeTestRepository(exec::agentEnvironment(
        {"RESTIC_REPOSITORY=" + repo, "RESTIC_PASSWORD=" + cfg.backupTestRepoPassword}));
    if (failure) {
        return refused(502, *failure,
                       "SFTP-Verbindung fehlgeschlagen (Host/Benutzer/Schlüssel/Pfad/Schreibrechte "
                       "prüfen)");
    }
    return passed("SFTP-Verbindung erfolgreich");
}

ConnectionTestOutcome testFTP(const TestConnectionRequest& r, std::stop_token stop) {
    if (r.FTPHost.empty()) return refused(400, "missing ftp_host", "FTP-Host ist erforderlich");
    // A line break ends an lftp command even between quotes; no quoting can carry it.
    if (!lftpSafeText(r.FTPUser)) {
        return refused(400, "invalid ftp user", "FTP-Benutzer enthält ungültige Zeichen");
    }
    if (!lftpSafeText(r.FTPPath)) {
        return refused(400, "invalid ftp path", "FTP-Pfad enthält ungültige Zeichen");
    }
    // Placed after the input checks, so a request that is refused anyway does not trigger an
    // installation.
    if (auto lftp = ensureLftp(stop); !lftp) {
        return refused(500, lftp.error().text(), "lftp (für FTP) konnte nicht installiert werden");
    }
    // A port text that cannot be parsed falls back to 21, the standard FTP port.
    int port = net::parsePortNumber(r.FTPPort).value_or(21);
    std::string dir = ftpBaseDir(r.FTPPath);
    // mkdir gets -f to stay quiet, as the directory may exist already. The deciding part is cd:
    // the listing runs only if the directory can be entered, and bye without a code exits with the
    // status of the last command.
    std::string script = lftpSettings(r.FTPTLS, r.FTPNoCheckCert) +
                         lftpOpen(r.FTPHost, port, r.FTPUser, r.FTPTLS) + ";mkdir -p -f " +
                         lftpQuote(dir) + ";cd " + lftpQuote(dir) + " && cls -d .;bye";
    // The password is passed beside the script, whose text holds only the user name.
    if (auto ran = runLftpScript(stop, r.FTPPassword, script); !ran) {
        return refused(502, ran.error().text(),
                       "FTP-Verbindung fehlgeschlagen (Login/TLS/Pfad/Schreibrechte prüfen)");
    }
    return passed(std::string("FTP-Verbindung erfolgreich (") +
                  (ftpIsPlain(r.FTPTLS) ? "FTP (unverschlüsselt)" : "FTPS") + ")");
}

ConnectionTestOutcome testLocal(const Config& cfg, const TestConnectionRequest& r) {
    // Both operands are lvalues of the same type, so the reference binds to the chosen string
    // without a copy.
    const std::string& dir = r.LocalPath.empty() ? cfg.backupLocalPath : r.LocalPath;
    if (auto made = fs::makeDirs(dir, 0750); !made) {
        return refused(502, made.error().text(), "Lokales Verzeichnis nicht erreichbar");
    }
    return passed("Lokales Verzeichnis erreichbar");
}

}  // namespace

// Names are compared exactly, so "S3" is refused as unknown.
ConnectionTestOutcome testBackupTarget(const Config& cfg, const TestConnectionRequest& request,
                                       std::stop_token stop) {
    if (request.Target == "s3") return testS3(cfg, request);
    if (request.Target == "sftp") return testSFTP(cfg, request);
    if (request.Target == "ftp") return testFTP(request, stop);
    if (request.Target == "local") return testLocal(cfg, request);
    return refused(400, "unknown target", "Unbekanntes Backup-Ziel");
}

}  // namespace tamrel::backup
