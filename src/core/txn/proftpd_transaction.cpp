/*
 * Runs a change of ProFTPD's files under a process-wide lock and keeps it only if the
 * configuration test accepts the result. Each path is captured before the change runs; when the
 * change or the test fails, the captures are restored before the lock is released. The refusal
 * names the step, and a refused test adds its output.
 */
#include "core/txn/proftpd_transaction.hpp"

#include <mutex>

#include "core/configtest/configtest.hpp"
#include "core/log/log.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel {

namespace {

std::mutex proftpdChangeMutex;

// A run that ended well still fails when its output holds "fatal:", so the exit status alone does
// not decide.
Result<void> testVerdict(const exec::CheckedRun& test) {
    if (!test.ok()) return std::unexpected(test.error());
    if (test.said().find("fatal:") != std::string_view::npos) {
        return failf("proftpd -t: reported a fatal fault: {}", test.said());
    }
    return {};
}

void putBack(const std::vector<PriorFile>& priors) {
    for (const PriorFile& prior : priors) {
        if (auto restored = restorePriorFile(prior); !restored) {
            logError("proftpd change: could not put a file back",
                     {{"path", prior.path}, {"error", restored.error()}});
        }
    }
}

}  // namespace

std::expected<void, ProftpdRefusal> applyProftpdChange(const std::vector<std::string>& paths,
                                                       const ConfigChange& change) {
    using Step = ProftpdRefusal::Step;
    std::lock_guard lock(proftpdChangeMutex);
    std::vector<PriorFile> priors;
    for (const std::string& path : paths) {
        auto prior = capturePriorFile(path);
        // Nothing has been changed yet, so there is nothing to put back.
        if (!prior) return std::unexpected(ProftpdRefusal{Step::capture, prior.error(), {}});
        priors.push_back(std::move(*prior));
    }
    if (auto changed = change(); !changed) {
        // A change that failed may already have written some of its files.
        putBack(priors);
        return std::unexpected(ProftpdRefusal{Step::change, changed.error(), {}});
    }
    exec::CheckedRun test = configtest::proftpd();
    if (auto tested = testVerdict(test); !tested) {
        putBack(priors);
        return std::unexpected(
            ProftpdRefusal{Step::test, tested.error(), std::string(test.result.out)});
    }
    return {};
}

}  // namespace tamrel
