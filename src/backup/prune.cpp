/*
 * Prunes restic repositories in the background, with one job at a time for a repository in this
 * process and a week between successful prunes. maybePrune derives the repository's key, checks
 * the age of its stamp file, marks the key as in flight and hands a PruneJob to a background task.
 * The job takes the FTP host's slot, runs the prune, repairs the index and retries if the output
 * calls for it, and then records a fresh stamp or an error file. takePendingPruneError picks that
 * error file up in a later call, so the files in the state directory carry a job's outcome onward.
 */
#include "backup/prune.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "backup/backup_handler.hpp"
#include "backup/ftp_host_lock.hpp"
#include "backup/repo_state.hpp"
#include "core/background/background_threads.hpp"
#include "core/config/settings.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

using namespace std::chrono_literals;

// Counted from the last success: a failed prune leaves the stamp as it was, so the repository
// stays due.
constexpr auto pruneInterval = std::chrono::hours(24 * 7);
// A prune, with its wait for the FTP slot, its repair and its retry, ends after this long.
constexpr auto pruneTimeLimit = std::chrono::hours(4);
// How much of a failure the error file keeps.
constexpr size_t errorFileLimit = 800;

// The repositories whose prune runs now, by key.
std::mutex pruneInFlightMutex;
// maybePrune inserts a key before the job starts and clearInFlight erases it, both under the
// mutex. A key left behind would keep its repository from being pruned until the process restarts.
std::set<std::string, std::less<>> pruneInFlight;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// One background prune of one repository; it holds the repository's in-flight mark until it
// ends.
struct PruneJob {
    // The fields are values, not references, because the job runs on after maybePrune has
    // returned.
    std::string key;
    std::string ftpHost;
    ResticEnv env;
    std::string stateDir;
    std::chrono::milliseconds ftpSlotWait;
    ResticVersion version;

    std::string_view shortKey() const { return std::string_view(key).substr(0, 12); }

    // One restic command; ends on a stop of the agent or at the deadline, and waits for another
    // holder's lock where restic cannot.
    exec::CheckedRun restic(std::vector<std::string> args, std::stop_token stop,
                            std::chrono::steady_clock::time_point deadline) const {
        // `args` is this call's own copy, so the caller can pass the same list again for the
        // retry.
        args.insert(args.begin(), "restic");
        // Made before the loop, so that one LockWait sees the output of each failed try and
        // decides whether the command runs again. The tries share one deadline; repeating does not
        // extend it.
        LockWait lockWait(version, stop);
        exec::CheckedRun ran;
        do {
            ran = exec::runChecked(args, {.env = env,
                                          .capture = exec::Capture::combined,
                                          .deadline = deadline,
                                          .stop = stop});
        } while (!ran.ok() && lockWait.again(ran.said()));
        return ran;
    }

    void run(std::stop_token stop) const {
        // Taken before the wait for the slot, so the wait uses up part of the limit: a slot that
        // comes after 30 minutes leaves three and a half hours for prune, repair and retry
        // together.
        auto deadline = std::chrono::steady_clock::now() + pruneTimeLimit;
        auto slot = acquireFTPHostLock(stop, ftpHost, ftpSlotWait);
        // Without the slot neither a stamp nor an error file is written, so the next call finds
        // the repository still due.
        if (!slot) {
            logWarn("periodic prune: could not acquire FTP host lock",
                    {{"error", slot.error()}, {"repo_key", shortKey()}});
            return;
        }
        // The setting may be null, which must not be turned into a string_view; "" stands for
        // unset.
        const char* maxRepack = config::settingText("BACKUP_PRUNE_MAX_REPACK");
        std::vector<std::string> args = pruneArgs(maxRepack ? maxRepack : "", ftpHost, version);
        exec::CheckedRun prune = restic(args, stop, deadline);
        if (!prune.ok() && isRepairableIndexError(prune.said()))
            prune = repairAndRetry(prune, args, stop, deadline);
        // A prune the agent's stop cut short is neither a failure to report nor a success.
        if (stop.stop_requested()) return;
        if (!prune.ok()) {
            recordFailure(prune);
        } else {
            recordSuccess();
        }
    }

    // Repairs the index and prunes once more; without a repair the first result stands.
    exec::CheckedRun repairAndRetry(const exec::CheckedRun& first,
                                    const std::vector<std::string>& args, std::stop_token stop,
                                    std::chrono::steady_clock::time_point deadline) const {
        logWarn("restic prune hit a repairable index error — attempting automatic repair",
                {{"repo_key", shortKey()}, {"error", *first.failure}});
        exec::CheckedRun repair = restic(repairIndexCommand(version), stop, deadline);
        // The first prune's failure is what run records then; the repair's own failure goes to the
        // log alone.
        if (!repair.ok()) {
            logError(
                "restic repair index failed",
                {{"repo_key", shortKey()}, {"error", *repair.failure}, {"out", repair.said()}});
            return first;
        }
        logInfo("restic repair index succeeded — retrying prune", {{"repo_key", shortKey()}});
        // This result replaces the first one and is not examined for an index error again, so a
        // job repairs at most once.
        return restic(args, stop, deadline);
    }

    // Expects a failed run, since it dereferences `failure`.
    void recordFailure(const exec::CheckedRun& prune) const {
        logWarn("periodic restic prune failed; will retry next backup",
                {{"error", *prune.failure}, {"out", prune.said()}, {"repo_key", shortKey()}});
        if (!fs::makeDirs(stateDir, 0700)) return;
        std::string text = prune.errorAs("async prune failed").text();
        if (text.size() > errorFileLimit) text.resize(errorFileLimit);
        (void)fs::writeFile(pruneErrorFile(stateDir, key), text, {.mode = 0600});
    }

    // The stamp is empty because pruneDue looks at its modification time alone. The error file
    // goes too, so that a failure from an earlier prune is not reported after this success.
    void recordSuccess() const {
        if (fs::makeDirs(stateDir, 0700)) {
            (void)fs::writeFile(pruneStampFile(stateDir, key), "", {.mode = 0644});
        }
        ::unlink(pruneErrorFile(stateDir, key).c_str());
        logInfo("periodic restic prune completed (async)", {{"repo_key", shortKey()}});
    }
};

void clearInFlight(const std::string& key) {
    std::lock_guard lock(pruneInFlightMutex);
    pruneInFlight.erase(key);
}

// The task outlives the backup that started it; the agent's stop ends it.
void startPrune(PruneJob job) {
    // Copied before `job` is moved into the task, because the catch block still needs the key.
    std::string key = job.key;
    try {
        background::start("restic prune", [job = std::move(job)](std::stop_token stop) {
            job.run(stop);
            clearInFlight(job.key);
        });
    } catch (const std::system_error& e) {
        // No task exists to clear the mark in this case, so it is cleared here.
        logError("periodic prune: could not start", {{"error", e.what()}, {"repo_key", key}});
        clearInFlight(key);
    }
}

}  // namespace

// A case-sensitive search of restic's text for either its advice to repair or its size mismatch
// message. If restic changed both wordings, the repair would no longer be tried.
bool isRepairableIndexError(std::string_view output) {
    return output.find("restic repair index") != std::string_view::npos ||
           output.find("does not match calculated size") != std::string_view::npos;
}

std::vector<std::string> pruneArgs(std::string_view maxRepack, std::string_view ftpHost,
                                   const ResticVersion& version) {
    std::string value(text::trimSpace(maxRepack));
    // Tested after trimming, so a setting of blanks counts as unset. " 500M " gives
    // "--max-repack-size 500M", while "Unlimited" adds no option even for an FTP repository.
    if (value.empty() && !ftpHost.empty()) value = "64M";
    std::vector<std::string> args = resticCommand(version, {"prune"});
    if (!value.empty() && value != "0" && !equalsIgnoringCase(value, "unlimited")) {
        args.insert(args.end(), {"--max-repack-size", value});
    }
    return args;
}

bool pruneDue(const std::string& stampFile, std::chrono::system_clock::time_point now) {
    struct stat st {};
    if (::stat(stampFile.c_str(), &st) != 0) return true;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // An age of exactly seven days is due. A stamp dated in the future gives a negative age and is
    // not due.
    return now - modified >= pruneInterval;
}

void BackupHandler::maybePrune(const ResticEnv& env, const std::string& ftpHost) const {
    auto key = repoKey(env);
    if (!key) return;
    std::string stateDir = pruneStateDir(*cfg);
    if (!pruneDue(pruneStampFile(stateDir, *key), std::chrono::system_clock::now())) return;
    {
        // The lock must end with this block: startPrune calls clearInFlight when the task cannot
        // start, and that locks the same non-recursive mutex.
        std::lock_guard lock(pruneInFlightMutex);
        // insert reports false when the key is there already, so of two backups that find the
        // repository due at once, one starts the job.
        if (!pruneInFlight.insert(*key).second) return;
    }
    startPrune({.key = *key,
                .ftpHost = ftpHost,
                .env = env,
                .stateDir = std::move(stateDir),
                .ftpSlotWait = times.ftpSlotWait,
                .version = installedResticVersion()});
}

// Hands a failure over once: the file is deleted after it was read. An empty result means that
// there is no key, no readable file or nothing but blanks in it.
std::string BackupHandler::takePendingPruneError(const ResticEnv& env) const {
    auto key = repoKey(env);
    if (!key) return "";
    std::string file = pruneErrorFile(pruneStateDir(*cfg), *key);
    auto text = fs::readFile(file);
    if (!text) return "";
    ::unlink(file.c_str());
    return std::string(text::trimSpace(*text));
}

}  // namespace tamrel::backup
