#include "roles/updates/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/random_hex.hpp"
#include "roles/updates/update_signature.hpp"
#include "roles/updates/update_statement.hpp"

namespace tamrel::roles {

namespace {

// One update at a time, from the staging file's creation to the rename. A staging file still
// open for writing is copied into every child this process starts until that child execs, so a
// trial run of a second update started meanwhile would keep the first one's file busy and the
// first one's own trial would fail with "text file busy".
std::mutex executableUpdateMutex;

// A staging file of one update: removed when the update does not get as far as the rename.
class StagedExecutable {
  public:
    explicit StagedExecutable(std::string path) : path_(std::move(path)) {}
    StagedExecutable(const StagedExecutable&) = delete;
    StagedExecutable& operator=(const StagedExecutable&) = delete;
    ~StagedExecutable() {
        if (!kept_) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    bool kept_ = false;
};

ExecutableUpdateRefusal refusal(int status, std::string error) {
    return {status, std::move(error), std::nullopt, ""};
}

// A failure of the agent's own, logged with its error.
ExecutableUpdateRefusal logged(int status, std::string logMessage, std::string error) {
    std::string detail = error;
    return {status, std::move(error), std::move(logMessage), std::move(detail)};
}

// Why the staged executable may not replace the running one under the update's signing key,
// or nothing when its signed statement lets it.
std::optional<ExecutableUpdateRefusal> refuseUnsigned(const ExecutableUpdate& update,
                                                      const std::string& staged) {
    constexpr const char* refusedLog = "update binary signature refused";
    if (!update.signature || !update.statement) {
        return logged(400, refusedLog, "binary signature missing");
    }
    if (auto verified =
            verifyDetachedSignature(*update.statement, update.signingKeyPem, *update.signature);
        !verified) {
        ExecutableUpdateRefusal refused = refusal(400, "binary signature invalid");
        refused.logMessage = refusedLog;
        refused.logDetail = verified.error().text();
        return refused;
    }
    auto statement = parseUpdateStatement(*update.statement);
    if (!statement) return logged(400, refusedLog, statement.error().text());
    auto digest = fileSha256Hex(staged);
    if (!digest) return logged(500, "failed to write update binary", digest.error().text());
    if (auto allowed = checkUpdateStatement(*statement, *digest, update.runningVersion); !allowed) {
        return logged(400, refusedLog, allowed.error().text());
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, ExecutableUpdateRefusal> replaceExecutable(
    const ExecutableUpdate& update,
    const std::function<Result<void>(const std::function<Result<void>(std::string_view)>&)>&
        readBody) {
    std::lock_guard serialised(executableUpdateMutex);
    ::mkdir(update.stagingDir.c_str(), 0700);
    StagedExecutable staged(
        fmt::format("{}/tamrel-agent-update-{}", update.stagingDir, text::randomHex(8)));
    // Exclusive and without following a link: each update writes a file of its own.
    fs::UniqueFd fd(
        ::open(staged.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) {
        auto error = fs::sysError("create", staged.path(), errno);
        staged.keep();  // nothing of ours was made
        return std::unexpected(logged(500, "failed to write update binary", error.text()));
    }

    std::size_t received = 0;
    bool tooLarge = false;
    std::optional<Error> writeError;
    auto read = readBody([&](std::string_view piece) -> Result<void> {
        if (piece.size() > agentUpdateMaxBytes - received) {
            tooLarge = true;
            return fail("request body too large");
        }
        received += piece.size();
        if (auto written = fs::writeAll(fd.get(), piece, staged.path()); !written) {
            writeError = written.error();
            return written;
        }
        return {};
    });
    if (tooLarge) return std::unexpected(refusal(413, "request body too large"));
    if (writeError) {
        return std::unexpected(logged(500, "failed to write update binary", writeError->text()));
    }
    if (!read) {
        return std::unexpected(logged(400, "failed to read update binary", read.error().text()));
    }
    if (received < agentUpdateMinBytes) return std::unexpected(refusal(400, "binary too small"));
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) {
        return std::unexpected(logged(500, "failed to write update binary",
                                      fs::sysError("write", staged.path(), errno).text()));
    }
    fd.reset();  // an executable still open for writing cannot run

    // Signed bytes only may run as root: a leaked token alone does not make an implant, and a
    // signature once given takes only the version and the bytes it names.
    if (!update.signingKeyPem.empty()) {
        if (auto refused = refuseUnsigned(update, staged.path())) {
            return std::unexpected(std::move(*refused));
        }
    }

    auto trial =
        exec::runChecked({staged.path(), "--version"},
                         {.capture = exec::Capture::none,
                          .deadline = std::chrono::steady_clock::now() + update.trialTimeout});
    if (!trial.ok()) {
        ExecutableUpdateRefusal refused = refusal(400, "binary verification failed");
        refused.logMessage = "update binary verification failed";
        refused.logDetail = trial.error().text();
        return std::unexpected(std::move(refused));
    }
    if (::rename(staged.path().c_str(), update.target.c_str()) != 0) {
        auto error = fs::sysError("rename", staged.path() + " " + update.target, errno);
        return std::unexpected(logged(500, "failed to replace agent binary", error.text()));
    }
    staged.keep();
    return {};
}

}  // namespace tamrel::roles
