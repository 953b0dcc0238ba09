#include "core/nginx/nginx_shared_take_up.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/nginx/webserver_lock.hpp"

namespace tamrel::nginx {

// The changes waiting for a take-up with one reload command, and whether one runs.
struct TakeUpQueue {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    std::vector<SharedTakeUp*> waiting;
};

namespace {

using Verdict = std::expected<ChangeMade, ServiceRefusal>;
using Waiter = SharedTakeUp;

using Verdicts = std::vector<std::pair<Waiter*, Verdict>>;

// The changes lined up for a take-up of any reload command and not judged yet.
struct LinedUp {
    std::mutex mutex;
    std::condition_variable judged;
    std::vector<const TakeUpShare*> shares;
};

LinedUp& linedUp() {
    static LinedUp changes;
    return changes;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// Whether `file` is a file of `reach` or an entry of one of its directories.
bool reaches(const ChangeReach& reach, std::string_view file) {
    file = withoutTrailingSlashes(file);
    const size_t slash = file.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? "" : file.substr(0, slash);
    auto names = [&](const std::string& path) { return withoutTrailingSlashes(path) == file; };
    return std::ranges::any_of(reach.files, names) || std::ranges::any_of(reach.snapshot, names) ||
           std::ranges::any_of(reach.snapshot, [&](const std::string& snapshotDir) {
               return withoutTrailingSlashes(snapshotDir) == dir;
           });
}

bool anyWithin(const LinedUp& changes, const ChangeReach& reach) {
    return std::ranges::any_of(changes.shares, [&](const TakeUpShare* share) {
        return std::ranges::any_of(share->files,
                                   [&](const std::string& file) { return reaches(reach, file); });
    });
}

void lineUp(const TakeUpShare& share) {
    LinedUp& changes = linedUp();
    std::lock_guard lock(changes.mutex);
    changes.shares.push_back(&share);
}

void judged(const TakeUpShare& share) {
    LinedUp& changes = linedUp();
    {
        std::lock_guard lock(changes.mutex);
        std::erase(changes.shares, &share);
    }
    changes.judged.notify_all();
}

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
    return std::ranges::any_of(waiter.share.files, [&](const std::string& file) {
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

// Tests the files of every change lined up now together; a change whose file nginx refuses
// leaves the batch with its files put back, and the rest is tested again. A refused file of a
// change lined up meanwhile for the next take-up refuses that change now.
Verdicts takeUpBatch(TakeUpQueue& queue, const std::string& reloadCommand) {
    Verdicts verdicts;
    WebserverLock lock;
    std::vector<Waiter*> batch;
    {
        std::lock_guard queued(queue.mutex);
        batch = std::exchange(queue.waiting, {});
    }
    const ServiceStep nginxTest = [] { return judgedRun(test()); };
    const ServiceStep reload = stepOf([&] { return reloadWith(reloadCommand); });
    while (!batch.empty()) {
        auto tested = nginxTest();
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
            waiter->share.putBack();
            verdicts.emplace_back(
                waiter, std::unexpected(refusal(ServiceRefusal::Step::check, tested.error())));
            std::erase(batch, waiter);
        }
    }
    return verdicts;
}

}  // namespace

bool linedUpWithin(const ChangeReach& reach) {
    LinedUp& changes = linedUp();
    std::lock_guard lock(changes.mutex);
    return anyWithin(changes, reach);
}

void waitForLinedUpWithin(const ChangeReach& reach) {
    LinedUp& changes = linedUp();
    std::unique_lock lock(changes.mutex);
    changes.judged.wait(lock, [&] { return !anyWithin(changes, reach); });
}

SharedTakeUp::SharedTakeUp(const TakeUpShare& share, const std::string& reloadCommand)
    : share(share), queue_(queueFor(reloadCommand)), reloadCommand_(reloadCommand) {
    lineUp(share);
    std::lock_guard lock(queue_.mutex);
    queue_.waiting.push_back(this);
}

std::expected<ChangeMade, ServiceRefusal> SharedTakeUp::verdict() {
    std::unique_lock lock(queue_.mutex);
    while (!result) {
        if (queue_.running) {
            queue_.done.wait(lock);
            continue;
        }
        queue_.running = true;
        lock.unlock();
        Verdicts verdicts = takeUpBatch(queue_, reloadCommand_);
        lock.lock();
        for (auto& [waiter, verdict] : verdicts) {
            waiter->result = std::move(verdict);
            judged(waiter->share);
        }
        queue_.running = false;
        queue_.done.notify_all();
    }
    return std::move(*result);
}

std::size_t sharedTakeUpsWaiting(const std::string& reloadCommand) {
    TakeUpQueue& queue = queueFor(reloadCommand);
    std::lock_guard lock(queue.mutex);
    return queue.waiting.size();
}

}  // namespace tamrel::nginx
