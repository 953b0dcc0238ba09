#include "mailsvc/stats/mail_stats.hpp"

#include <chrono>
#include <string>

#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "mailsvc/queue/mail_queue.hpp"

namespace tamrel::mailsvc {

namespace {

// Rspamd serves its counters on the controller worker, which the stock configuration binds here;
// the scanning worker on 11333 answers /stat with an error.
constexpr const char* rspamdStatURL = "http://127.0.0.1:11334/stat";
constexpr std::size_t rspamdStatBodyLimit = std::size_t{1} << 20;
constexpr auto rspamdStatTimeout = std::chrono::seconds(5);

constexpr const char* rspamdCountKeys[] = {"scanned",      "spam_count",  "ham_count",
                                           "learned_spam", "learned_ham", "total_learns",
                                           "connections",  "uptime"};

std::optional<Json> askRspamdStat(std::stop_token stop) {
    auto answer = fetchBody(rspamdStatURL, rspamdStatBodyLimit,
                            {.deadline = std::chrono::steady_clock::now() + rspamdStatTimeout,
                             .stop = std::move(stop)});
    if (!answer) {
        logWarn("could not reach rspamd stat endpoint", {{"error", answer.error()}});
        return std::nullopt;
    }
    if (answer->status < 200 || answer->status > 299 || answer->cut) {
        logWarn("rspamd stat endpoint gave no usable answer",
                {{"status", answer->status}, {"cut", answer->cut}});
        return std::nullopt;
    }
    return rspamdStatFrom(answer->body);
}

}  // namespace

std::optional<Json> rspamdStatFrom(std::string_view body) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    Json stat = Json::object();
    for (const char* key : rspamdCountKeys) {
        auto it = parsed.find(key);
        if (it == parsed.end() || it->is_null()) {
            stat[key] = 0;
        } else if (it->is_number_integer() &&
                   !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
            stat[key] = it->get<std::int64_t>();
        } else {
            return std::nullopt;
        }
    }
    auto version = parsed.find("version");
    if (version == parsed.end() || version->is_null()) {
        stat["version"] = "";
    } else if (version->is_string()) {
        stat["version"] = *version;
    } else {
        return std::nullopt;
    }
    return stat;
}

Json mailStats(std::stop_token stop) {
    std::optional<Json> rspamd = askRspamdStat(std::move(stop));
    const exec::CheckedRun queue = exec::runChecked({"postqueue", "-j"});
    return Json{{"rspamd", rspamd ? std::move(*rspamd) : Json(nullptr)},
                {"queue_size", queueLines(queue.result.out).size()},
                {"rejected", 0}};
}

}  // namespace tamrel::mailsvc
