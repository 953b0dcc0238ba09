#include "core/proftpd/proftpd_transaction.hpp"

#include <mutex>

#include "core/proftpd/proftpd_test_run.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

namespace {

std::mutex proftpdChangeMutex;

Result<void> testVerdict(const exec::CheckedRun& test) {
    if (!test.ok()) return std::unexpected(test.error());
    if (test.said().find("fatal:") != std::string_view::npos) {
        return failf("proftpd -t: reported a fatal fault: {}", test.said());
    }
    return {};
}

}  // namespace

std::expected<void, ProftpdRefusal> applyProftpdChange(const std::vector<std::string>& paths,
                                                       const ConfigChange& change) {
    using Step = ProftpdRefusal::Step;
    const ServiceSpec plan{
        .service = "proftpd",
        .lock = &proftpdChangeMutex,
        .files = paths,
        .checks = {[]() -> std::expected<void, StepFailure> {
            exec::CheckedRun test = configtest::proftpd();
            if (auto tested = testVerdict(test); !tested) {
                return std::unexpected(StepFailure{tested.error(), std::string(test.result.out)});
            }
            return {};
        }},
    };
    auto applied = applyServiceChange(plan, writing(change));
    if (applied) return {};
    ServiceRefusal& refusal = applied.error();
    switch (refusal.step) {
        case ServiceRefusal::Step::capture:
            return std::unexpected(ProftpdRefusal{Step::capture, std::move(refusal.error), {}});
        case ServiceRefusal::Step::change:
            return std::unexpected(ProftpdRefusal{Step::change, std::move(refusal.error), {}});
        default:
            return std::unexpected(
                ProftpdRefusal{Step::test, std::move(refusal.error), std::move(refusal.said)});
    }
}

}  // namespace tamrel
