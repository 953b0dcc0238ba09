/*
 * Keeps the recent AppArmor denials in memory and mirrors them to a file with one JSON object a
 * line. Recording appends to a deque and rewrites the whole file under one mutex; reading hands
 * out a reversed copy. loadAppArmorDenials has to run before the first record, because a record
 * rewrites the file from the list alone and would drop the entries not yet loaded.
 */
#include "security/apparmor/apparmor_denials.hpp"

#include <time.h>

#include <deque>
#include <mutex>
#include <sstream>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/json/bind.hpp"
#include "core/log/log.hpp"
#include "core/text/rfc3339.hpp"
#include "security/apparmor/apparmor_paths.hpp"

namespace tamrel::security::apparmor {

namespace {

std::mutex apparmorDenialsLock;
std::deque<AppArmorDenial> apparmorDenials;  // oldest first, guarded by apparmorDenialsLock

// The caller must hold apparmorDenialsLock, since the deque is walked here without taking it.
void persistAppArmorDenialsLocked() {
    std::string text;
    for (const AppArmorDenial& denial : apparmorDenials) {
        text += dumpJson(toJson(denial));
        text += '\n';
    }
    auto written = fs::writeFile(appArmorDenialsPath, text, {.mode = 0640, .keepExisting = true});
    if (!written) logWarn("apparmor: failed to persist denials", {{"error", written.error()}});
}

// The objects at the start of `text` that decode into a denial, in file order.
std::vector<AppArmorDenial> decodeDenials(const std::string& text) {
    std::vector<AppArmorDenial> out;
    std::istringstream in(text);
    for (;;) {
        in >> std::ws;
        if (in.eof() || in.peek() == ']') break;
        Json value;
        try {
            in >> value;
        } catch (const Json::exception&) {
            // What was decoded before the broken text is kept, so a last line cut off half way
            // costs only that entry.
            break;
        }
        if (!value.is_object()) break;
        auto denial = bindJsonValue<AppArmorDenial>(value);
        if (!denial) break;
        out.push_back(std::move(*denial));
    }
    return out;
}

std::string denialTime(std::chrono::system_clock::time_point at) {
    struct timespec whole {};
    // to_time_t gives whole seconds and tv_nsec stays 0.
    whole.tv_sec = std::chrono::system_clock::to_time_t(at);
    return text::rfc3339Local(whole);
}

}  // namespace

void recordAppArmorDenial(std::chrono::system_clock::time_point at, const std::string& profile,
                          const std::string& operation, const std::string& target) {
    // Held through the file write as well, so two recorders cannot write their snapshots in the
    // wrong order.
    std::lock_guard hold(apparmorDenialsLock);
    apparmorDenials.push_back(AppArmorDenial{
        .Time = denialTime(at), .Profile = profile, .Operation = operation, .Target = target});
    while (apparmorDenials.size() > appArmorDenialsKept) apparmorDenials.pop_front();
    persistAppArmorDenialsLocked();
}

void loadAppArmorDenials() {
    auto text = fs::readFile(appArmorDenialsPath);
    if (!text) return;
    std::vector<AppArmorDenial> loaded = decodeDenials(*text);
    // The file is oldest first, so the surplus is cut at the front: of 5200 entries the first 200
    // are left out.
    size_t from = loaded.size() > appArmorDenialsKept ? loaded.size() - appArmorDenialsKept : 0;
    // Taken only now, so reading and decoding the file do not block recorders.
    std::lock_guard hold(apparmorDenialsLock);
    apparmorDenials.assign(std::make_move_iterator(loaded.begin() + from),
                           std::make_move_iterator(loaded.end()));
}

std::vector<AppArmorDenial> RecentAppArmorDenials() {
    std::lock_guard hold(apparmorDenialsLock);
    return std::vector<AppArmorDenial>(apparmorDenials.rbegin(), apparmorDenials.rend());
}

}  // namespace tamrel::security::apparmor
