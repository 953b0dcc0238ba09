#include "security/apparmor/apparmor_watcher.hpp"

#include <algorithm>

#include "core/background/background_threads.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "security/apparmor/apparmor_denials.hpp"
#include "security/apparmor/apparmor_mode.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "sites/accounts/apparmor_profile.hpp"

namespace tamrel::security::apparmor {

namespace {

using std::chrono::milliseconds;

// A kernel log line with its line feed is at most this long; longer ones are skipped.
constexpr size_t watcherMaxLine = size_t{64} << 10;

// Splits the reader's output into lines for the pass, across the pieces it arrives in.
class WatcherLineSplitter {
  public:
    explicit WatcherLineSplitter(AppArmorDenialPass& pass) : pass_(pass) {}

    void feed(std::string_view piece) {
        while (!piece.empty()) {
            size_t end = piece.find('\n');
            std::string_view part = piece.substr(0, end);
            if (!skipping_) {
                if (pending_.size() + part.size() + 1 > watcherMaxLine) {
                    logWarn("apparmor watcher: kernel log line too long, skipped",
                            {{"limit", watcherMaxLine}});
                    pending_.clear();
                    skipping_ = true;
                } else {
                    pending_.append(part);
                }
            }
            if (end == std::string_view::npos) return;
            if (!skipping_) pass_.line(pending_);
            pending_.clear();
            skipping_ = false;
            piece.remove_prefix(end + 1);
        }
    }

    // The output ended: a last line without its line feed is a line too.
    void finish() {
        if (!skipping_ && !pending_.empty()) pass_.line(pending_);
        pending_.clear();
    }

  private:
    AppArmorDenialPass& pass_;
    std::string pending_;
    bool skipping_ = false;
};

double inSeconds(milliseconds d) {
    return static_cast<double>(d.count()) / 1000.0;
}

}  // namespace

std::string apparmorField(std::string_view line, std::string_view field) {
    std::string opening = std::string(field) + "=\"";
    size_t at = line.find(opening);
    if (at == std::string_view::npos) return {};
    size_t begin = at + opening.size();
    size_t end = line.find('"', begin);
    if (end == std::string_view::npos) return {};
    return std::string(line.substr(begin, end - begin));
}

std::string extractDeniedProfile(std::string_view line) {
    std::string opening = "profile=\"" + std::string(customerProfilePrefix);
    size_t at = line.find(opening);
    if (at == std::string_view::npos) return {};
    size_t begin = at + opening.size();
    size_t end = line.find('"', begin);
    if (end == std::string_view::npos) return {};
    return std::string(line.substr(begin, end - begin));
}

milliseconds nextWatcherWait(milliseconds previous, milliseconds ranFor,
                             const AppArmorWatcherTiming& timing) {
    if (ranFor >= timing.longRun) return timing.firstWait;
    return std::min(previous * 2, timing.maxWait);
}

void AppArmorDenialPass::line(std::string_view text) {
    if (apparmorField(text, "apparmor") != "DENIED") return;
    std::string user = extractDeniedProfile(text);
    auto now = timing_.now();
    if (!user.empty()) {
        recordAppArmorDenial(now, customerProfileName(user), apparmorField(text, "operation"),
                             apparmorField(text, "name"));
    }
    // Read for every line, so a switch by the panel counts from the next denial on.
    if (sites::readAppArmorMode() != "enforce") {
        bursts_.clear();
        return;
    }
    if (user.empty()) return;
    auto& times = bursts_[user];
    std::erase_if(times, [&](auto t) { return t <= now - timing_.burstWindow; });
    times.push_back(now);
    if (times.size() < appArmorBurstThreshold) return;

    logWarn("apparmor: auto-revert triggered — burst threshold exceeded",
            {{"user", user},
             {"denials_in_window", times.size()},
             {"window_sec", static_cast<long>(timing_.burstWindow.count() / 1000)}});
    if (auto reverted = SetAppArmorMode("complain"); !reverted) {
        logError("apparmor: auto-revert failed", {{"error", reverted.error()}});
        return;
    }
    bursts_.clear();
    if (onRevert_) onRevert_();
}

Result<void> runAppArmorWatcherPass(const std::function<void()>& onRevert,
                                    const AppArmorWatcherTiming& timing, std::stop_token stop) {
    AppArmorDenialPass pass(onRevert, timing);
    WatcherLineSplitter lines(pass);
    exec::RunOptions options{
        .outputSink =
            [&lines](std::string_view piece) {
                lines.feed(piece);
                return true;
            },
        .capture = exec::Capture::separate,
        .stop = stop,
    };
    auto ran = exec::run({"journalctl", "-f", "--no-pager", "-n", "0", "-k"}, options);
    if (!ran) return wrap("start journalctl", ran.error());
    lines.finish();
    return {};
}

void StartAppArmorDeniedWatcher(std::function<void()> onRevert, AppArmorWatcherTiming timing) {
    loadAppArmorDenials();
    if (!exec::lookPath("journalctl")) return;
    background::start(
        "apparmor-denied-watcher",
        [onRevert = std::move(onRevert), timing = std::move(timing)](std::stop_token stop) {
            milliseconds wait = timing.firstWait;
            while (!stop.stop_requested()) {
                auto started = std::chrono::steady_clock::now();
                Result<void> pass = runAppArmorWatcherPass(onRevert, timing, stop);
                auto ranFor = std::chrono::duration_cast<milliseconds>(
                    std::chrono::steady_clock::now() - started);
                if (stop.stop_requested()) return;
                wait = nextWatcherWait(wait, ranFor, timing);
                if (!pass) {
                    logWarn("apparmor watcher: pass failed", {{"error", pass.error()},
                                                              {"ran_for", inSeconds(ranFor)},
                                                              {"retry_in", inSeconds(wait)}});
                } else {
                    logInfo("apparmor watcher: journalctl exited, retrying",
                            {{"ran_for", inSeconds(ranFor)}, {"retry_in", inSeconds(wait)}});
                }
                if (!background::pause(stop, wait)) return;
            }
        });
}

}  // namespace tamrel::security::apparmor
