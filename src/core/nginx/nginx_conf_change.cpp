#include "core/nginx/nginx_conf_change.hpp"

#include <filesystem>
#include <system_error>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_take_up.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

namespace {

// Writes `text` to nginx.conf, or to the file its link leads to, so that a linked nginx.conf
// stays a link; the file keeps its mode.
Result<void> writeMainConf(const std::string& text) {
    std::string path = nginx::mainConf();
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (ec) return failf("resolve {}: {}", path, ec.message());
        path = target.string();
    }
    return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true});
}

}  // namespace

std::expected<NginxConfOutcome, NginxConfRefusal> applyNginxConfChange(
    const NginxConfLock&, const NginxConfChange& change) {
    using Step = NginxConfRefusal::Step;
    auto webserverLock = lockWebserverChanges();
    auto previous = fs::readFile(nginx::mainConf());
    if (!previous) return NginxConfOutcome::unchanged;
    const std::string updated = change.edit(*previous);
    const bool confChanged = updated != *previous;
    if (!confChanged && !change.alsoChange) return NginxConfOutcome::unchanged;

    bool confWritten = false;
    Step failedStep = Step::also;
    const ServiceSpec plan{
        .service = "nginx.conf",
        .label = change.label,
        .files = change.alsoCapture,
        .checks = {nginxTestCheck()},
        .undoOwn =
            [&] {
                if (!confWritten) return;
                if (auto restored = writeMainConf(*previous); !restored) {
                    logError("nginx.conf change: could not put nginx.conf back",
                             {{"label", change.label}, {"error", restored.error()}});
                }
            },
    };
    auto writeConf = [&]() -> Result<void> {
        if (confChanged) {
            failedStep = Step::write;
            if (auto saved = fs::writeFile(nginx::mainConfBackup(), *previous, {.mode = 0644});
                !saved) {
                return saved;
            }
            if (auto written = writeMainConf(updated); !written) return written;
            confWritten = true;
        }
        failedStep = Step::also;
        if (change.alsoChange) return change.alsoChange();
        return {};
    };
    auto applied = applyServiceChange(plan, writing(writeConf));
    if (applied) return NginxConfOutcome::applied;
    ServiceRefusal& refusal = applied.error();
    switch (refusal.step) {
        case ServiceRefusal::Step::capture:
            return std::unexpected(NginxConfRefusal{Step::also, std::move(refusal.error), {}});
        case ServiceRefusal::Step::change:
            return std::unexpected(NginxConfRefusal{failedStep, std::move(refusal.error), {}});
        default:
            return std::unexpected(
                NginxConfRefusal{Step::test, std::move(refusal.error), std::move(refusal.said)});
    }
}

}  // namespace tamrel
