/*
 * Describes a ProFTPD change as a plan of lock, files and one check, and lets the shared
 * service-change code carry it out. The check runs ProFTPD's test after the change and turns its
 * verdict into a step failure.
 */
#include "core/proftpd/proftpd_transaction.hpp"

#include <mutex>

#include "core/proftpd/proftpd_test_run.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

namespace {

std::mutex proftpdChangeMutex;

// The exit status is judged first; a run that exits 0 is still refused when its output contains
// "fatal:".
Result<void> testVerdict(const exec::CheckedRun& test) {
    if (!test.ok()) return std::unexpected(test.error());
    if (test.said().find("fatal:") != std::string_view::npos) {
        return failf("proftpd -t: reported a fatal fault: {}", test.said());
    }
    return {};
}

}  // namespace

std::expected<void, ServiceRefusal> applyProftpdChange(const std::vector<std::string>& paths,
                                                       const ConfigChange& change) {
    const ServiceRules plan{
        .service = "proftpd",
        .lock = &proftpdChangeMutex,
        .files = paths,
        .checks = {[]() -> std::expected<void, StepFailure> {
            exec::CheckedRun test = configtest::proftpd();
            if (auto tested = testVerdict(test); !tested) {
                // The output travels beside the error, so the refusal can show what ProFTPD said.
                return std::unexpected(StepFailure{tested.error(), std::string(test.result.out)});
            }
            return {};
        }},
    };
    auto applied = applyServiceChange(plan, writing(change));
    if (applied) return {};
    return std::unexpected(std::move(applied.error()));
}

}  // namespace tamrel
