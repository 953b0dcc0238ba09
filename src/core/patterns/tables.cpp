#include "core/patterns/tables.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "core/config/settings.hpp"

namespace tamrel {

namespace {

constexpr std::chrono::minutes defaultScanTimeout{240};

// Far beyond any real scan, yet small enough that a deadline of now plus the time-out still fits
// the clocks' nanosecond counts.
constexpr std::chrono::minutes longestScanTimeout =
    std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max() / 2);

// Read while the process loads, before start-up, so a later change of the environment has no
// effect on it.
[[maybe_unused]] const std::chrono::minutes readAtLoad = maldetScanTimeout();

}  // namespace

std::chrono::minutes parseMaldetScanTimeout(const char* value) {
    if (value == nullptr) return defaultScanTimeout;
    std::string_view text(value);
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t minutes = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || minutes < 1) {
        return defaultScanTimeout;
    }
    return std::min(std::chrono::minutes{minutes}, longestScanTimeout);
}

std::chrono::minutes maldetScanTimeout() {
    static const std::chrono::minutes timeout =
        parseMaldetScanTimeout(config::settingText("MALWARE_SCAN_TIMEOUT_MINUTES"));
    return timeout;
}

}  // namespace tamrel
