/*
 * Lists the PHP branches on offer and the modules of a branch, and removes a branch. Running
 * commands is kept apart from reading their output: availablePHPVersions and phpModules run the
 * program and hand its text to phpBranchesFromSearch and phpModulesFromListing, which need no
 * host. A version passed in becomes part of program, service and package names, so callers check
 * it first.
 */
#include "roles/php_branches/php_branch_queries.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::roles {

namespace {

// Removes the first `part` of `word`, as sed's s/part// does.
void eraseFirst(std::string& word, std::string_view part) {
    // "php8.3-fpm" becomes "8.3-fpm" after the first call and "8.3" after the second; a word
    // without the part stays as it is.
    if (size_t at = word.find(part); at != std::string::npos) word.erase(at, part.size());
}

// Major and minor of a branch of the form N.N.
std::pair<unsigned long, unsigned long> branchNumbers(std::string_view branch) {
    std::pair<unsigned long, unsigned long> numbers{};
    // The dot must be there: phpBranchesFromSearch sorts only words that passed the branch
    // pattern.
    size_t dot = branch.find('.');
    std::from_chars(branch.data(), branch.data() + dot, numbers.first);
    std::from_chars(branch.data() + dot + 1, branch.data() + branch.size(), numbers.second);
    return numbers;
}

}  // namespace

std::vector<std::string> phpBranchesFromSearch(std::string_view searchOutput) {
    std::vector<std::string> branches;
    for (std::string_view line : text::splitOn(searchOutput, '\n')) {
        std::vector<std::string_view> words = text::splitFields(line);
        if (words.empty()) continue;
        std::string branch(words.front());
        eraseFirst(branch, "php");
        eraseFirst(branch, "-fpm");
        if (patterns::matches(patterns::phpVersionPattern(), branch)) {
            branches.push_back(std::move(branch));
        }
    }
    // Compared as number pairs, (8, 9) comes before (8, 10), which text order would turn round.
    // Duplicates are kept.
    std::ranges::stable_sort(branches, {}, branchNumbers);
    return branches;
}

std::vector<std::string> phpModulesFromListing(std::string_view listing) {
    std::vector<std::string> modules;
    for (std::string_view line : text::splitOn(listing, '\n')) {
        line = text::trimSpace(line);
        if (line.empty() || line.starts_with("[")) continue;
        modules.emplace_back(line);
    }
    return modules;
}

std::vector<std::string> availablePHPVersions() {
    return phpBranchesFromSearch(
        exec::runChecked({"apt-cache", "search", "^php[0-9]\\.[0-9]-fpm$"}).outputOrWarn());
}

std::vector<std::string> phpModules(const std::string& version) {
    return phpModulesFromListing(exec::runChecked({"php" + version, "-m"}).outputOrWarn());
}

Result<void> removePHPVersion(const std::string& version) {
    // The service is stopped while its unit still exists. Both results are ignored, since a branch
    // without FPM has nothing to stop.
    const std::string service = "php" + version + "-fpm";
    (void)systemd::stop(service);
    (void)systemd::disable(service);
    // apt-get itself matches the * against package names. "remove" leaves the packages'
    // configuration files in place, unlike "purge".
    exec::CheckedRun removed =
        exec::runChecked({"apt-get", "remove", "-y", "php" + version + "-*"},
                         {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
                          .capture = exec::Capture::combined});
    if (!removed.ok()) {
        logError("PHP remove failed",
                 {{"version", version}, {"error", *removed.failure}, {"output", removed.said()}});
        return fail(std::string(removed.result.out));
    }
    logInfo("PHP version removed", {{"version", version}});
    return {};
}

}  // namespace tamrel::roles
