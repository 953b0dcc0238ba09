/*
 * Learns which restic is installed and fits command lines and lock waiting to it. The version
 * restic reports is kept for the process under a mutex, and callers hand it to the command
 * builders and to LockWait. From 0.16 on, the builders add restic's own lock wait and LockWait
 * refuses every retry; for older releases LockWait paces the caller's retries up to a deadline.
 */
#include "backup/restic_version.hpp"

#include <charconv>
#include <mutex>

#include "core/background/background_threads.hpp"
#include "core/text/split.hpp"

namespace tamrel::backup {

namespace {

using namespace std::chrono_literals;

// The installed restic's version once it has answered; asked once per process.
std::mutex knownVersionMutex;
std::optional<ResticVersion> knownVersion;

bool readNumber(std::string_view text, int& into) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
    // from_chars stops at the first character it cannot use, so the end check is what refuses a
    // part such as "16rc1".
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<ResticVersion> parseResticVersion(std::string_view said) {
    constexpr std::string_view prefix = "restic ";
    if (!said.starts_with(prefix)) return std::nullopt;
    said.remove_prefix(prefix.size());
    std::string_view number = said.substr(0, said.find_first_of(" \n"));
    // A development build says "0.16.4-dev (compiled manually)".
    number = number.substr(0, number.find('-'));
    ResticVersion version;
    int* parts[] = {&version.major, &version.minor, &version.patch};
    size_t index = 0;
    for (std::string_view part : text::splitOn(number, '.')) {
        // The index is tested before parts is read, so a fourth part returns without reaching past
        // the array. "0.17" fills two parts and leaves patch at 0.
        if (index == 3 || !readNumber(part, *parts[index])) return std::nullopt;
        ++index;
    }
    if (index < 2) return std::nullopt;
    return version;
}

ResticVersion installedResticVersion() {
    // Held while restic runs, so callers arriving together wait for one answer instead of each
    // starting a process.
    std::lock_guard lock(knownVersionMutex);
    if (knownVersion) return *knownVersion;
    exec::CheckedRun asked = exec::runChecked({"restic", "version"});
    auto version = asked.ok() ? parseResticVersion(asked.output()) : std::nullopt;
    if (!version) return ResticVersion{.minor = 16};
    knownVersion = version;
    return *knownVersion;
}

void setInstalledResticVersion(std::optional<ResticVersion> version) {
    std::lock_guard lock(knownVersionMutex);
    knownVersion = version;
}

std::vector<std::string> resticCommand(const ResticVersion& version,
                                       std::vector<std::string> command,
                                       const std::vector<std::string>& options) {
    if (version.waitsForLocks()) command.insert(command.end(), {"--retry-lock", "5m"});
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

std::vector<std::string> repairIndexCommand(const ResticVersion& version) {
    if (version.waitsForLocks()) return resticCommand(version, {"repair", "index"});
    return {"rebuild-index"};
}

bool resticSaysLocked(std::string_view said) {
    return said.find("repository is already locked") != std::string_view::npos;
}

LockWait::LockWait(const ResticVersion& version, std::stop_token stop,
                   std::chrono::milliseconds wait, std::chrono::milliseconds pause)
    : waitsItself_(version.waitsForLocks()),
      stop_(std::move(stop)),
      until_(std::chrono::steady_clock::now() + wait),
      pause_(pause) {}

bool LockWait::again(std::string_view said) {
    if (waitsItself_ || !resticSaysLocked(said)) return false;
    // The deadline dates from construction, so time spent in failed runs counts too. With 2 s left
    // and a pause of 5 s, the pause is cut to 2 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until_ - std::chrono::steady_clock::now());
    return left > 0ms && background::pause(stop_, std::min(left, pause_));
}

}  // namespace tamrel::backup
