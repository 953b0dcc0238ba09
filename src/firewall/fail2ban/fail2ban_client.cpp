#include "firewall/fail2ban/fail2ban_client.hpp"

#include <sys/stat.h>

#include <charconv>

#include "core/exec/run.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/fail2ban/fail2ban_paths.hpp"

namespace tamrel::firewall {

bool fail2banJailDirExists() {
    struct stat st {};
    return ::stat(fail2banJailDir, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fail2banInstalled() {
    return fail2banJailDirExists() && exec::lookPath("fail2ban-client").has_value();
}

exec::CheckedRun reloadFail2ban() {
    return exec::runChecked({"fail2ban-client", "reload"}, {.capture = exec::Capture::combined});
}

JailState jailState(const std::string& jail) {
    exec::CheckedRun status =
        exec::runChecked({"fail2ban-client", "status", jail}, {.capture = exec::Capture::separate});
    if (!status.ok() || status.result.out.find("Status for the jail:") == std::string::npos) {
        return {};
    }
    return {.active = true, .activeBans = currentlyBanned(status.result.out)};
}

std::int64_t currentlyBanned(std::string_view statusOutput) {
    for (std::string_view line : text::splitOn(statusOutput, '\n')) {
        line = text::trimSpace(line);
        if (line.find("Currently banned:") == std::string_view::npos) continue;
        std::int64_t count = 0;
        if (!parseDecimal(text::trimSpace(line.substr(line.find(':') + 1)), count)) return 0;
        return count;
    }
    return 0;
}

bool parseDecimal(std::string_view text, std::int64_t& out) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.starts_with('-'))) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace tamrel::firewall
