/*
 * Rewrites nginx.conf through an edit function and lets applyChange test and reload it, together
 * with an optional second change. nginx.conf is not put among the captured files by this code; its
 * put-back is the undoOwn hook, which writes the text read at the start through writeMainConf, so
 * that a link survives that too. The callbacks share confWritten and failedPart with the
 * surrounding call.
 */
#include "core/nginx/nginx_conf_change.hpp"

#include <filesystem>
#include <system_error>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::nginx {

namespace {

// Writes `text` to nginx.conf, or to the file its link leads to, so that a linked nginx.conf
// stays a link; the file keeps its mode.
Result<void> writeMainConf(const std::string& text) {
    std::string path = mainConf();
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        // canonical needs the target to exist, so a link that leads nowhere ends in an error
        // before anything is written.
        std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (ec) return failf("resolve {}: {}", path, ec.message());
        path = target.string();
    }
    return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true});
}

}  // namespace

std::expected<ConfOutcome, ServiceRefusal> applyConfChange(const ConfLock&,
                                                           const ConfChange& change) {
    auto previous = fs::readFile(mainConf());
    if (!previous) return ConfOutcome::unchanged;
    const std::string updated = change.edit(*previous);
    const bool confChanged = updated != *previous;
    if (!confChanged && !change.alsoChange) return ConfOutcome::unchanged;

    bool confWritten = false;
    // Which part of the change failed: 0 nginx.conf or its backup, 1 `alsoChange`.
    size_t failedPart = 1;
    const Change plan{
        .service = "nginx.conf",
        .label = change.label,
        .reload = change.reload,
        .files = change.alsoCapture,
        .undoOwn =
            [&] {
                // False when the edit left the text as it was or a write failed before this point;
                // then there is no new text to take back.
                if (!confWritten) return;
                if (auto restored = writeMainConf(*previous); !restored) {
                    logError("nginx.conf change: could not put nginx.conf back",
                             {{"label", change.label}, {"error", restored.error()}});
                }
            },
    };
    auto writeConf = [&]() -> Result<void> {
        if (confChanged) {
            failedPart = 0;
            // The backup comes first, so if it cannot be saved nginx.conf has not been touched.
            if (auto saved = fs::writeFile(mainConfBackup(), *previous, {.mode = 0644}); !saved) {
                return saved;
            }
            if (auto written = writeMainConf(updated); !written) return written;
            confWritten = true;
        }
        failedPart = 1;
        if (change.alsoChange) return change.alsoChange();
        return {};
    };
    auto applied = applyChange(plan, writing(writeConf));
    if (applied) return ConfOutcome::applied;
    // Only a failed step gets the part number; for a check or a reload `which` already holds the
    // index of the one that refused.
    if (applied.error().step == ServiceRefusal::Step::change) applied.error().which = failedPart;
    return std::unexpected(std::move(applied.error()));
}

}  // namespace tamrel::nginx
