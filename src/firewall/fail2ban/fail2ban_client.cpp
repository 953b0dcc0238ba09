/*
 * Runs fail2ban-client and turns its text output into jail states, ban figures and jail names. The
 * parsers take plain text and start no process, so they work on output from any source; jailState
 * joins both halves by running the status command and reading its answer with readJailBans.
 * Missing or unreadable output gives zeros or empty values instead of errors.
 */
#include "firewall/fail2ban/fail2ban_client.hpp"

#include <sys/stat.h>

#include "core/exec/run.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/text/decimal.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::firewall {

// stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
// gives false.
bool fail2banJailDirExists(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fail2banInstalled() {
    return fail2banJailDirExists() && exec::lookPath("fail2ban-client").has_value();
}

exec::CheckedRun reloadFail2ban() {
    return exec::runChecked({"fail2ban-client", "reload"}, {.capture = exec::Capture::combined});
}

bool fail2banServerMissing(std::string_view said) {
    return said.find("Could not find server") != std::string_view::npos;
}

exec::CheckedRun testFail2banConfig() {
    return exec::runChecked({"fail2ban-client", "-t"}, {.capture = exec::Capture::combined});
}

JailState jailState(const std::string& jail) {
    // The outputs are captured apart so that warnings on standard error do not mix with the text
    // to be parsed.
    exec::CheckedRun status =
        exec::runChecked({"fail2ban-client", "status", jail}, {.capture = exec::Capture::separate});
    if (!status.ok() || status.result.out.find("Status for the jail:") == std::string::npos) {
        return {};
    }
    return {.active = true, .activeBans = readJailBans(status.result.out).current};
}

namespace {

// The trimmed text after the first ":" of `line`.
std::string_view afterColon(std::string_view line) {
    // Cutting at the first colon alone keeps later ones: "Banned IP list: 2001:db8::1" gives
    // "2001:db8::1".
    size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{}
                                           : text::trimSpace(line.substr(colon + 1));
}

std::int64_t countAfterColon(std::string_view line) {
    std::int64_t count = 0;
    return text::parseDecimal(afterColon(line), count) ? count : 0;
}

}  // namespace

JailBans readJailBans(std::string_view statusOutput) {
    JailBans bans;
    // The flags record that a line was seen, because a count of 0 is a valid figure and could not
    // show it.
    bool current = false;
    bool total = false;
    for (std::string_view line : text::splitOn(statusOutput, '\n')) {
        line = text::trimSpace(line);
        if (!current && line.find("Currently banned:") != std::string_view::npos) {
            current = true;
            bans.current = countAfterColon(line);
        } else if (!total && line.find("Total banned:") != std::string_view::npos) {
            total = true;
            bans.total = countAfterColon(line);
        } else if (!bans.addresses && line.find("Banned IP list:") != std::string_view::npos) {
            // Set before the words are read, so a jail without bans gives an empty list, distinct
            // from the unset one of output lacking the line.
            bans.addresses.emplace();
            for (std::string_view ip : text::splitFields(afterColon(line), " \t")) {
                bans.addresses->emplace_back(ip);
            }
        }
    }
    return bans;
}

std::vector<std::string> parseJailList(std::string_view statusOutput) {
    std::vector<std::string> jails;
    for (std::string_view line : text::splitOn(statusOutput, '\n')) {
        if (line.find("Jail list:") == std::string_view::npos) continue;
        // "Jail list: sshd, postfix" gives "sshd" and "postfix"; a list with nothing after the
        // colon gives no names.
        for (std::string_view name : text::splitOn(afterColon(line), ',')) {
            name = text::trimSpace(name);
            if (!name.empty()) jails.emplace_back(name);
        }
        break;
    }
    return jails;
}

}  // namespace tamrel::firewall
