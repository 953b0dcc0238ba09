/*
 * Removes Roundcube through APT without letting APT touch anything else. The installed package
 * names come from dpkg-query, a simulated purge of exactly those names is read line by line, and
 * the first line that concerns a foreign package or an installation ends the attempt. Only after a
 * clean simulation does the real purge run, followed by the removal of the leftover directories.
 */
#include "mailsvc/groupware/roundcube_purge.hpp"

#include <filesystem>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

// The words are views into line's text, so they are valid only as long as the caller's buffer.
std::vector<std::string_view> purgeWords(std::string_view line) {
    std::vector<std::string_view> words;
    constexpr std::string_view space = " \t\r\n";
    for (;;) {
        size_t start = line.find_first_not_of(space);
        if (start == std::string_view::npos) return words;
        line.remove_prefix(start);
        // find_first_of gives npos for the last word; the minimum turns that into the remaining
        // length, which remove_prefix needs.
        size_t end = std::min(line.find_first_of(space), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

}  // namespace

std::vector<std::string> roundcubePackageNames(std::string_view dpkgOutput) {
    std::vector<std::string> names;
    for (std::string_view word : purgeWords(dpkgOutput)) {
        if (word.starts_with("roundcube")) names.emplace_back(word);
    }
    return names;
}

std::optional<PurgeBlock> purgeSimulationBlock(std::string_view simulation) {
    while (!simulation.empty()) {
        size_t end = simulation.find('\n');
        std::vector<std::string_view> words = purgeWords(simulation.substr(0, end));
        // APT's action lines start with a four-letter word and then the package; shorter lines and
        // other text are passed over.
        if (words.size() >= 2 && words[0].size() == 4) {
            // "Purg roundcube-core [1.6]" passes, while "Remv panel [2.0]" returns installs =
            // false with package "panel".
            if ((words[0] == "Purg" || words[0] == "Remv") && !words[1].starts_with("roundcube")) {
                return PurgeBlock{.installs = false, .package = std::string(words[1])};
            }
            // The package name makes no difference here: installing or configuring even a
            // roundcube package blocks the purge.
            if (words[0] == "Conf" || words[0] == "Inst") {
                return PurgeBlock{.installs = true, .package = std::string(words[1])};
            }
        }
        if (end == std::string_view::npos) break;
        simulation.remove_prefix(end + 1);
    }
    return std::nullopt;
}

bool purgeRoundcube(std::stop_token stop) {
    auto listed =
        exec::runChecked({"dpkg-query", "-W", "-f=${Package}\n", "roundcube*"}, {.stop = stop});
    // dpkg-query also exits with an error when nothing matches the pattern, so the exit status is
    // not tested; an empty list counts as already purged.
    const std::vector<std::string> packages = roundcubePackageNames(listed.result.out);
    if (packages.empty()) return true;
    const auto aptEnv = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"});
    // Apart from "-s" this must stay the same command as the real purge below, or the simulation
    // would prove nothing about it.
    std::vector<std::string> simulate{"apt-get", "purge", "-y", "-s"};
    simulate.insert(simulate.end(), packages.begin(), packages.end());
    auto simulated = exec::runChecked(
        simulate, {.env = aptEnv, .capture = exec::Capture::combined, .stop = stop});
    if (!simulated.ok()) {
        logWarn("purge-roundcube: simulation failed, leaving Roundcube installed",
                {{"error", simulated.error()}, {"out", simulated.result.out}});
        return false;
    }
    if (auto blocked = purgeSimulationBlock(simulated.result.out)) {
        logWarn(blocked->installs
                    ? "purge-roundcube: ABORT — purge would install/upgrade a package (worker must "
                      "not trigger upgrades); leaving Roundcube installed"
                    : "purge-roundcube: ABORT — purge would also remove a non-roundcube package "
                      "(panel likely still Depends on roundcube); leaving Roundcube installed",
                {{"package", blocked->package}});
        return false;
    }
    std::vector<std::string> purge{"apt-get", "purge", "-y"};
    purge.insert(purge.end(), packages.begin(), packages.end());
    auto purged =
        exec::runChecked(purge, {.env = aptEnv, .capture = exec::Capture::combined, .stop = stop});
    // An error here is only logged: the directories are still removed and the result is still
    // true.
    if (!purged.ok()) {
        logWarn("purge-roundcube: apt purge reported an error (may be already gone)",
                {{"error", purged.error()}, {"out", purged.result.out}});
    }
    // The error_code overloads report through ec instead of throwing, so a directory that cannot
    // be removed does not change the result.
    std::error_code ec;
    std::filesystem::remove_all(roundcubeEtcDir(), ec);
    std::filesystem::remove_all(roundcubeShareDir(), ec);
    logInfo("purge-roundcube: Roundcube removed");
    return true;
}

}  // namespace tamrel::mailsvc::groupware
