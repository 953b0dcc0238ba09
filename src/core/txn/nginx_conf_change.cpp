/*
 * Edits nginx.conf, and with it the other files a change names, as one unit that is put back when
 * the extra step or the nginx test fails. Under the web server lock it reads the old text,
 * captures the other files, saves a backup, writes the new text, runs the extra step and then
 * tests the result. The captures must come before the first write, since they are all the put-back
 * has to work from. A refusal carries the step that failed and, for the test, what nginx said.
 */
#include "core/txn/nginx_conf_change.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel {

namespace {

// Writes `text` to nginx.conf, or to the file its link leads to, so that a linked nginx.conf
// stays a link; the file keeps its mode.
Result<void> writeMainConf(const std::string& text) {
    std::string path = nginx::mainConf();
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        // Follows a whole chain of links to the real file; a link that leads nowhere fails here,
        // before anything is written.
        std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (ec) return failf("resolve {}: {}", path, ec.message());
        path = target.string();
    }
    return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true});
}

// Puts nginx.conf (when the change wrote it) and the captured files back.
void putBack(std::string_view label, const std::optional<std::string>& previous,
             const std::vector<PriorFile>& others) {
    if (previous) {
        if (auto restored = writeMainConf(*previous); !restored) {
            logError("nginx.conf change: could not put nginx.conf back",
                     {{"label", label}, {"error", restored.error()}});
        }
    }
    // A file that cannot be restored is logged and passed over, so the ones after it are still put
    // back.
    for (const PriorFile& prior : others) {
        if (auto restored = restorePriorFile(prior); !restored) {
            logError("nginx.conf change: could not put a file back",
                     {{"label", label}, {"path", prior.path}, {"error", restored.error()}});
        }
    }
}

}  // namespace

std::expected<NginxConfOutcome, NginxConfRefusal> applyNginxConfChange(
    const NginxConfLock&, const NginxConfChange& change) {
    using Step = NginxConfRefusal::Step;
    auto refused = [](Step step, Error error, std::string output = {}) {
        return std::unexpected(NginxConfRefusal{step, std::move(error), std::move(output)});
    };
    // Held until the function returns, so a put-back also finishes before the next holder starts.
    auto webserverLock = lockWebserverChanges();
    auto previous = fs::readFile(nginx::mainConf());
    // An nginx.conf that cannot be read counts as unchanged, and the extra step does not run
    // either.
    if (!previous) return NginxConfOutcome::unchanged;
    const std::string updated = change.edit(*previous);
    const bool confChanged = updated != *previous;
    // Equal text alone ends the change; with an extra step the course goes on, since the test has
    // to judge what that step writes.
    if (!confChanged && !change.alsoChange) return NginxConfOutcome::unchanged;

    std::vector<PriorFile> others;
    for (const std::string& path : change.alsoCapture) {
        auto prior = capturePriorFile(path);
        if (!prior) return refused(Step::also, prior.error());
        others.push_back(std::move(*prior));
    }
    if (confChanged) {
        // Written before nginx.conf, so a failed backup refuses the change while the main file
        // still holds its old text.
        if (auto saved = fs::writeFile(nginx::mainConfBackup(), *previous, {.mode = 0644});
            !saved) {
            return refused(Step::write, saved.error());
        }
        if (auto written = writeMainConf(updated); !written) {
            return refused(Step::write, written.error());
        }
    }
    // What nginx.conf is put back to, when the change wrote it.
    const std::optional<std::string> replacedText =
        confChanged ? std::optional<std::string>(*previous) : std::nullopt;
    if (change.alsoChange) {
        if (auto changed = change.alsoChange(); !changed) {
            putBack(change.label, replacedText, others);
            return refused(Step::also, changed.error());
        }
    }
    // The test comes after both writes because it judges the files as they stand on disk.
    if (exec::CheckedRun tested = runNginxTest(); !tested.ok()) {
        putBack(change.label, replacedText, others);
        return refused(Step::test, tested.error(), std::string(tested.said()));
    }
    return NginxConfOutcome::applied;
}

}  // namespace tamrel
