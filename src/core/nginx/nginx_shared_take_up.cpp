#include "core/nginx/nginx_shared_take_up.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/nginx/nginx_take_up.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel {

namespace {

using Verdict = std::expected<ChangeMade, ServiceRefusal>;

struct Waiter {
    const NginxTakeUpShare* share;
    std::optional<Verdict> verdict;  // set under the queue's mutex
};

using Verdicts = std::vector<std::pair<Waiter*, Verdict>>;

// The changes waiting for a take-up with one reload command, and whether one runs.
struct TakeUpQueue {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    std::vector<Waiter*> waiting;
};

TakeUpQueue& queueFor(const std::string& reloadCommand) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TakeUpQueue>, std::less<>> queues;
    std::lock_guard lock(mutex);
    auto& queue = queues[reloadCommand];
    if (!queue) queue = std::make_unique<TakeUpQueue>();
    return *queue;
}

// nginx names the file of a refused directive as "in <path>:<line>".
bool namesFileOf(const std::string& said, const Waiter& waiter) {
    return std::ranges::any_of(waiter.share->files, [&](const std::string& file) {
        return said.find(" in " + file + ":") != std::string::npos;
    });
}

ServiceRefusal refusal(ServiceRefusal::Step step, const StepFailure& failure) {
    return ServiceRefusal{.step = step, .error = failure.error, .said = failure.said};
}

// The change waiting in `queue` for the next take-up whose file nginx names, taken out of the
// queue; null when there is none.
Waiter* takeNamedWaiter(TakeUpQueue& queue, const std::string& said) {
    std::lock_guard lock(queue.mutex);
    auto named = std::ranges::find_if(
        queue.waiting, [&](const Waiter* waiter) { return namesFileOf(said, *waiter); });
    if (named == queue.waiting.end()) return nullptr;
    Waiter* waiter = *named;
    queue.waiting.erase(named);
    return waiter;
}

// Tests the batch's files together; a change whose file nginx refuses leaves the batch with its
// files put back, and the rest is tested again. A refused file of a change still waiting for the
// next take-up refuses that change now. Runs under the web server changes' lock.
Verdicts takeUpBatch(TakeUpQueue& queue, std::vector<Waiter*> batch,
                     const std::string& reloadCommand) {
    Verdicts verdicts;
    auto lock = lockWebserverChanges();
    const ServiceStep test = nginxTestCheck();
    const ServiceStep reload = nginxCommandReload(reloadCommand);
    while (!batch.empty()) {
        auto tested = test();
        if (tested) {
            auto reloaded = reload();
            for (Waiter* waiter : batch) {
                if (reloaded) {
                    verdicts.emplace_back(waiter, ChangeMade::written);
                } else {
                    verdicts.emplace_back(
                        waiter,
                        std::unexpected(refusal(ServiceRefusal::Step::reload, reloaded.error())));
                }
            }
            return verdicts;
        }
        const std::string& said = tested.error().said;
        auto named = std::ranges::find_if(
            batch, [&](const Waiter* waiter) { return namesFileOf(said, *waiter); });
        std::vector<Waiter*> refused;
        if (named != batch.end()) {
            refused = {*named};
        } else if (Waiter* next = takeNamedWaiter(queue, said)) {
            refused = {next};
        } else {
            refused = batch;  // nothing of these changes: each meets the same refusal
        }
        for (Waiter* waiter : refused) {
            waiter->share->putBack();
            verdicts.emplace_back(
                waiter, std::unexpected(refusal(ServiceRefusal::Step::check, tested.error())));
            std::erase(batch, waiter);
        }
    }
    return verdicts;
}

}  // namespace

std::expected<ChangeMade, ServiceRefusal> takeUpNginxFilesShared(const NginxTakeUpShare& share,
                                                                 const std::string& reloadCommand) {
    TakeUpQueue& queue = queueFor(reloadCommand);
    Waiter self{.share = &share};
    std::unique_lock lock(queue.mutex);
    queue.waiting.push_back(&self);
    while (!self.verdict) {
        if (queue.running) {
            queue.done.wait(lock);
            continue;
        }
        // Every change waiting now wrote its files before this take-up starts.
        queue.running = true;
        std::vector<Waiter*> batch = std::exchange(queue.waiting, {});
        lock.unlock();
        Verdicts verdicts = takeUpBatch(queue, std::move(batch), reloadCommand);
        lock.lock();
        for (auto& [waiter, verdict] : verdicts) waiter->verdict = std::move(verdict);
        queue.running = false;
        queue.done.notify_all();
    }
    return std::move(*self.verdict);
}

std::size_t nginxTakeUpsWaiting(const std::string& reloadCommand) {
    TakeUpQueue& queue = queueFor(reloadCommand);
    std::lock_guard lock(queue.mutex);
    return queue.waiting.size();
}

}  // namespace tamrel
