/*
 * Keeps the limits of each customer slice in a JSON file. Both changing functions go through one
 * helper that reads the whole file, edits the map and writes it back under a lock. Plain reads
 * take no lock and rely on the file being replaced in one step.
 */
#include "runtimes/slices/slice_limits_cache.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/fs/atomic_write.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/bind.hpp"

namespace tamrel::runtimes {

namespace {

std::mutex sliceLimitsLock;

template <class Change>
void changeCache(const std::string& path, Change change) {
    // Held from the read to the write, or two changes could start from the same content and one
    // would be lost. The mutex is not recursive, so `change` must not save or drop entries itself.
    std::lock_guard lock(sliceLimitsLock);
    ::mkdir(fs::parentDir(path).c_str(), 0755);
    SliceLimitsCache cache = readLimitsCache(path);
    change(cache);
    (void)fs::writeFileAtomic(path, encodeLimitsCache(cache), 0644);
}

}  // namespace

std::string encodeLimitsCache(const SliceLimitsCache& cache) {
    Json j = Json::object();
    for (const auto& [user, limits] : cache) j[user] = toJson(limits);
    // Invalid UTF-8 is replaced, where the default handler would throw.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

SliceLimitsCache decodeLimitsCache(std::string_view text) {
    SliceLimitsCache cache;
    // Parsing is set not to throw; broken text gives a discarded value, which fails the object
    // test below.
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) return cache;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!it.value().is_object()) continue;
        if (auto limits = bindJsonValue<SliceLimits>(it.value())) cache[it.key()] = *limits;
    }
    return cache;
}

SliceLimitsCache readLimitsCache(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return {};
    return decodeLimitsCache(*text);
}

void saveLimitsCache(const std::string& user, const SliceLimits& limits, const std::string& path) {
    changeCache(path, [&](SliceLimitsCache& cache) { cache[user] = limits; });
}

void dropLimitsCacheEntry(const std::string& user, const std::string& path) {
    changeCache(path, [&](SliceLimitsCache& cache) { cache.erase(user); });
}

}  // namespace tamrel::runtimes
