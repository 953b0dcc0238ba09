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

// Tests the batch's files together; a change whose file nginx refuses leaves the batch with its
// files put back, and the rest is tested again. Runs under the web server changes' lock.
Verdicts takeUpBatch(std::vector<Waiter*> batch, const std::string& reloadCommand) {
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
                    verdicts.emplace_back(waiter, std::unexpected(refusal(
                                                      ServiceRefusal::Step::reload, reloaded.error())));
                }
            }
            return verdicts;
        }
        auto named = std::ranges::find_if(
            batch, [&](const Waiter* waiter) { return namesFileOf(tested.error().said, *waiter); });
        // Not one of the batch's own files: every change meets the same refusal.
        std::vector<Waiter*> refused = named == batch.end() ? batch : std::vector<Waiter*>{*named};
        for (Waiter* waiter : refused) {
            waiter->share->putBack();
            verdicts.emplace_back(waiter, std::unexpected(refusal(ServiceRefusal::Step::check,
                                                                  tested.error())));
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
        Verdicts verdicts = takeUpBatch(std::move(batch), reloadCommand);
        lock.lock();
        for (auto& [waiter, verdict] : verdicts) waiter->verdict = std::move(verdict);
        queue.running = false;
        queue.done.notify_all();
    }
    return std::move(*self.verdict);
}

}  // namespace tamrel
