#include "mail/imports/imapsync_fallback.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "core/download/download_verified.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/host/run_account.hpp"
#include "core/text/split.hpp"
#include "mail/imports/import_account.hpp"

namespace tamrel::mail {

namespace {

// A longer output line is read and dropped unparsed.
constexpr size_t longestImapsyncLine = 64 * 1024;

// The leading decimal number of `field` (an optional sign, then digits), if it has one.
std::optional<std::int64_t> leadingImapsyncNumber(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end == field.data()) return std::nullopt;
    return value;
}

// The commands' environment with the run's own directory as HOME and TMPDIR: whatever the
// program keeps there is its run's alone.
std::vector<std::string> runEnvironment(std::vector<std::string> env, const std::string& home) {
    std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("HOME=") || entry.starts_with("TMPDIR=");
    });
    env.push_back("HOME=" + home);
    env.push_back("TMPDIR=" + home);
    return env;
}

// Cuts the program's output into lines and hands each one that fits to `onLine`.
class ImapsyncOutputLines {
  public:
    explicit ImapsyncOutputLines(std::function<void(std::string_view)> onLine)
        : onLine_(std::move(onLine)) {}

    void take(std::string_view piece) {
        while (!piece.empty()) {
            const size_t end = piece.find('\n');
            const std::string_view part = piece.substr(0, end);
            if (!overlong_) {
                if (line_.size() + part.size() > longestImapsyncLine) {
                    overlong_ = true;
                    line_.clear();
                } else {
                    line_.append(part);
                }
            }
            if (end == std::string_view::npos) return;
            finish();
            piece.remove_prefix(end + 1);
        }
    }

    void finish() {
        if (!overlong_ && !line_.empty()) {
            std::string_view line = line_;
            if (line.ends_with('\r')) line.remove_suffix(1);
            onLine_(line);
        }
        line_.clear();
        overlong_ = false;
    }

  private:
    std::function<void(std::string_view)> onLine_;
    std::string line_;
    bool overlong_ = false;
};

}  // namespace

std::vector<std::string> imapsyncArguments(const std::string& address, const ImportSource& source,
                                           const std::string& loginUser,
                                           const std::string& sourceFile,
                                           const std::string& loginFile) {
    std::vector<std::string> argv{
        "imapsync", "--host1", source.address, "--port1", std::to_string(source.port), "--user1",
        source.user, "--passfile1", sourceFile, "--host2", "localhost", "--port2", "143", "--user2",
        address, "--passfile2", loginFile, "--no-modulesversion", "--timeout1", "120", "--timeout2",
        "120",
        // No log file: the account may write nowhere but the temporary directory, and a log
        // there under a fixed name would be anyone's to read or to put in the way.
        "--nolog",
        // The run's own login acts for the mailbox: SASL PLAIN with
        // the mailbox as authorization identity.
        "--authuser2", loginUser, "--authmech2", "PLAIN",
        // The remote certificate and its name are verified.
        "--sslargs1", "SSL_verify_mode=1", "--sslargs1", "SSL_verifycn_scheme=imap"};
    // Without implicit TLS the plain port is upgraded with STARTTLS, so the remote password
    // never crosses in the clear.
    argv.emplace_back(source.ssl ? "--ssl1" : "--tls1");
    // It connects to the checked address and never looks the name up itself; the name the
    // request gave is the one the certificate must carry, and the one the server is asked for.
    if (source.address != source.host) {
        argv.insert(argv.end(), {"--sslargs1", "SSL_hostname=" + source.host, "--sslargs1",
                                 "SSL_verifycn_name=" + source.host});
    }
    return argv;
}

ImapsyncProgress parseImapsyncLine(std::string_view line) {
    ImapsyncProgress progress;
    if (line.find("Folder [") != std::string_view::npos) {
        const size_t open = line.find('[');
        const size_t close = line.find(']', open);
        if (close != std::string_view::npos) {
            progress.folder = std::string(line.substr(open + 1, close - open - 1));
        }
    }
    if (line.find("Messages transferred") != std::string_view::npos ||
        line.find("transferred:") != std::string_view::npos) {
        for (std::string_view field : text::splitFields(line, " \t\r\n\v\f")) {
            if (auto number = leadingImapsyncNumber(field); number && *number > 0) {
                progress.imported = *number;
            }
        }
    }
    return progress;
}

Result<void> runImapsyncFallback(imapMigrationJob& job, const std::string& address,
                                 const ImportSource& source, const ImportLogin& login,
                                 const ImapsyncSource& install, const std::vector<std::string>& env,
                                 std::stop_token stop) {
    if (!exec::lookPath("imapsync")) {
        if (auto installed = downloadVerified(install.url, std::string(kImapsyncProgram),
                                              install.sha256, 0755, {.stop = stop});
            !installed) {
            return failf("imapsync install failed: {}", installed.error().text());
        }
    }
    // The program and the server it talks to are not the agent's: it runs as an account made
    // for this run, which reads its two password files and nothing else of the host's, and which
    // no other run shares.
    auto account = host::RunAccount::create(importAccountPrefix);
    if (!account) return std::unexpected(account.error());
    auto sourceFile = account->writeSecret("imap-src.pw", source.password);
    if (!sourceFile) return std::unexpected(sourceFile.error());
    auto loginFile = account->writeSecret("imap-dst.pw", login.secret());
    if (!loginFile) return std::unexpected(loginFile.error());

    ImapsyncOutputLines lines([&job](std::string_view line) {
        ImapsyncProgress progress = parseImapsyncLine(line);
        if (!progress.folder && !progress.imported) return;
        std::lock_guard lock(job.mu);
        if (progress.folder) job.Folder = std::move(*progress.folder);
        if (progress.imported) job.Imported = *progress.imported;
    });
    exec::RunOptions options;
    options.env = runEnvironment(env, account->home());
    options.capture = exec::Capture::combined;
    options.outputSink = [&lines](std::string_view piece) {
        lines.take(piece);
        return true;
    };
    options.stop = std::move(stop);
    std::vector<std::string> argv = account->runAs();
    std::ranges::move(imapsyncArguments(address, source, login.user(), *sourceFile, *loginFile),
                      std::back_inserter(argv));
    auto run = exec::run(argv, options);
    if (!run) return std::unexpected(run.error());
    lines.finish();
    if (!run->ok()) return failf("imapsync failed: {}", run->failure().text());
    return {};
}

}  // namespace tamrel::mail
