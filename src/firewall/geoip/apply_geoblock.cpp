/*
 * Turns a GeoIP request into live nft rules: it normalises the settings, downloads the address
 * lists in parallel, builds one script from them and applies it. The downloads gather in a
 * FetchedLists that the worker threads share under its mutex; once they have joined, its lists
 * move into the plan for geoRuleScript. Everything from listing the old rules to writing the state
 * file then runs under one process-wide lock. Up to the nft transaction an error ends the apply,
 * apart from a failed listing; after it, a failed save is only logged.
 */
#include "firewall/geoip/apply_geoblock.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log/log.hpp"
#include "firewall/geoip/fetch_lists.hpp"
#include "firewall/geoip/geo_script.hpp"
#include "firewall/geoip/normalize.hpp"

namespace tamrel::firewall {

namespace {

constexpr std::size_t maxParallelFetches = 12;

// The mutex guards the other members while workers run; after runBounded returns they are read
// without it.
struct FetchedLists {
    std::mutex mutex;
    CidrLists countries;
    CidrLists bots;
    std::vector<std::optional<Error>> countryFailures;  // one per country, in order
};

// Runs the tasks on at most maxParallelFetches threads and waits for all of them.
void runBounded(const std::vector<std::function<void()>>& tasks) {
    // Declared before the workers, so it outlives them: the jthreads join when the vector is
    // destroyed, which is also the wait for all tasks. Each next++ hands an index to exactly one
    // worker; 30 tasks share 12 threads, and no tasks start none.
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(tasks.size(), maxParallelFetches);
    for (std::size_t i = 0; i < count; ++i) {
        workers.emplace_back([&] {
            for (std::size_t t = next++; t < tasks.size(); t = next++) tasks[t]();
        });
    }
}

Result<void> fetchAll(const GeoApplyRequest& request, const std::vector<std::string>& bots,
                      const std::vector<customBot>& customBots, const TransferStop& stop,
                      FetchedLists& fetched) {
    // Sized before a thread starts, so each task can fill its own slot without the vector growing.
    fetched.countryFailures.resize(request.countries.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < request.countries.size(); ++i) {
        // The index is copied, since the task runs after the loop has moved on; the fetch stays
        // outside the lock so that downloads really overlap.
        tasks.emplace_back([&, i] {
            auto lists = fetchCountryCIDRs(request.countries[i], stop);
            std::lock_guard lock(fetched.mutex);
            if (lists) {
                fetched.countries.append(std::move(*lists));
            } else {
                fetched.countryFailures[i] = lists.error();
            }
        });
    }
    auto addBots = [&](CidrLists lists) {
        std::lock_guard lock(fetched.mutex);
        fetched.bots.append(std::move(lists));
    };
    for (const std::string& key : bots) {
        tasks.emplace_back([&, key] { addBots(fetchBotCIDRs(key, stop)); });
    }
    for (const customBot& bot : customBots) {
        tasks.emplace_back(
            [&, source = bot.Source] { addBots(fetchCustomBotCIDRs(source, stop)); });
    }
    runBounded(tasks);
    // Walks the countries in request order, so with several failures the first one requested is
    // reported, not the first to fail.
    for (std::size_t i = 0; i < request.countries.size(); ++i) {
        if (const auto& failure = fetched.countryFailures[i]) {
            return wrap("country " + request.countries[i], *failure);
        }
    }
    return {};
}

std::mutex& applyMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

Result<GeoCounts> applyGeoBlock(const Config& cfg, const nft::Call& call,
                                const GeoApplyRequest& request, const GeoFiles& files) {
    if (auto base = ensureNftablesBase(cfg, call); !base) {
        return wrap("nftables base", base.error());
    }
    const std::string mode = resolveMode(request.mode);
    const std::vector<std::string> bots = normalizeBots(request.bots);
    const std::vector<customBot> customBots = normalizeCustomBots(request.customBots);
    const AllowList allowed = normalizeAllowIPs(request.allowIPs);

    FetchedLists fetched;
    const TransferStop stop{.deadline = call.deadline, .stop = call.stop};
    if (auto all = fetchAll(request, bots, customBots, stop, fetched); !all) {
        return std::unexpected(all.error());
    }

    GeoRulePlan plan{.allowMode = mode == "allow",
                     .allowACME = request.allowACME,
                     .countriesChosen = !request.countries.empty(),
                     .countries = std::move(fetched.countries),
                     .allowed = {allowed.v4, allowed.v6},
                     .bots = std::move(fetched.bots)};
    const GeoCounts counts{plan.countries.v4.size(), plan.countries.v6.size()};

    // Taken after the downloads, so a slow source does not hold up another apply. It covers the
    // listing too, because the script is built from that listing and another apply in between
    // would make it out of date.
    std::lock_guard lock(applyMutex());
    exec::CheckedRun listed = nft::listChain({"input"}, true, call);
    if (!listed.ok()) {
        logWarn("geoip: could not remove old geo rules", {{"error", listed.error()}});
    }
    const std::string script = geoRuleScript(listed.ok() ? listed.result.out : "", plan);
    if (auto applied = nft::applyScript(script, call); !applied)
        return std::unexpected(applied.error());
    // The new rules are already in force here, so a failed save does not fail the apply and the
    // state is still written.
    if (auto saved = persistRuleset(call, files.rulesetFile); !saved) {
        logWarn("geoip: save ruleset failed", {{"error", saved.error()}});
    }
    writeGeoState({.Countries = request.countries,
                   .AllowIPs = allowed.all,
                   .Mode = mode,
                   .Bots = bots,
                   .CustomBots = customBots,
                   .AllowACME = request.allowACME},
                  files.stateFile);
    return counts;
}

}  // namespace tamrel::firewall
