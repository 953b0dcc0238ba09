/*
 * Turns one command line into either a refusal or a finished run. The line is checked first, then
 * its words go to a branch for sudo, find, wp, chmod or chown. The wp, chmod and find branches
 * work out the customer account from the paths in the arguments and start the child under it, with
 * find falling back to this process's own identity. chown starts no child and works through the
 * file helpers. Start errors, child exits and path refusals all end in one CommandRun, which the
 * last step logs when a command ran and failed.
 */
#include "hostadmin/maintenance/restricted_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"
#include "hostadmin/maintenance/find_expression.hpp"
#include "hostadmin/maintenance/home_path.hpp"

namespace tamrel::hostadmin {

namespace {

// The options the confined forms of chown and chmod take; anything else (a reference file,
// following links) is refused.
constexpr std::array<std::string_view, 8> recursiveOrQuietOptions = {
    "-R", "--recursive", "-v", "--verbose", "-c", "--changes", "-f", "--silent"};

// Exact words are enough: a bundled form such as "-Rv" is not in the option list, and runChown
// refuses it before asking this.
bool isRecursive(const std::vector<std::string>& options) {
    return std::ranges::any_of(
        options, [](const std::string& o) { return o == "-R" || o == "--recursive"; });
}

// Anchored at both ends, so the whole word must be a mode: "0755" and "u+rwX,go-w" match, while
// "888" or a path does not. The pattern is built once, on the first call.
const RE2& chmodModePattern() {
    static const patterns::FixedPattern pattern(
        R"(^([0-7]{1,4}|[ugoa]*([-+=]([rwxXst]*|[ugo]))+(,[ugoa]*([-+=]([rwxXst]*|[ugo]))+)*)$)");
    return pattern;
}

// The words after the command: options of the allowed set first, then the operands.
struct CommandArgs {
    std::vector<std::string> options;
    std::vector<std::string> operands;
    // Set when an option is outside recursiveOrQuietOptions. The word still lands in options, so a
    // caller with a wider list can judge it itself, as runChown does.
    bool foreignOption = false;
};

// Once "--" or the first operand is seen, every later word is an operand, even one with a leading
// dash. "chmod 644 /a -R" gives the operands 644, /a and -R, and -R is then refused as a path
// because it is not absolute. A lone "-" is an operand too.
CommandArgs splitCommandArgs(const std::vector<std::string>& argv) {
    CommandArgs split;
    bool operands = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (!operands && word == "--") {
            operands = true;
        } else if (!operands && word.starts_with('-') && word.size() > 1) {
            if (std::ranges::find(recursiveOrQuietOptions, word) == recursiveOrQuietOptions.end()) {
                split.foreignOption = true;
            }
            split.options.push_back(word);
        } else {
            operands = true;
            split.operands.push_back(word);
        }
    }
    return split;
}

// The one managed customer whose home holds every path, or nullopt.
std::optional<HomePath> oneCustomerHome(const Config& cfg, const std::vector<std::string>& paths) {
    // Stays empty for an empty list, so having no paths never selects a customer.
    std::optional<HomePath> first;
    for (const std::string& path : paths) {
        if (!path.starts_with('/')) return std::nullopt;
        auto inHome = homePathOf(cfg.webRoot, path);
        if (!inHome) return std::nullopt;
        if (first && first->account.name != inHome->account.name) return std::nullopt;
        // Only the first path's result is kept: the account is common to all paths, but the path
        // member belongs to the first one.
        if (!first) first = std::move(*inHome);
    }
    return first;
}

// exitCode keeps its default of -1 here, so callers must test refused() to tell this from a
// command that was killed.
CommandRun refusedCommandPath() {
    return {.pathRefusal = PathRefusal::outsideCustomerHome};
}

CommandRun commandRunOf(const Result<exec::RunResult>& ran) {
    if (!ran) {
        // The start error goes into stderrText as well, because commandOutput passes on the
        // streams and the exit code but not failure.
        return {.stderrText = ran.error().text(), .exitCode = -1, .failure = ran.error().text()};
    }
    CommandRun run{.stdoutText = ran->out, .stderrText = ran->err, .exitCode = ran->exitCode};
    // ok() looks at exitCode alone, so a run that was cut short must not keep a 0.
    if (ran->timedOut || ran->cancelled || ran->signal != 0) run.exitCode = -1;
    if (!ran->ok()) run.failure = ran->failure().text();
    return run;
}

// The deadline is a fixed point in time counted from this call, so the options have to be built
// right before the run and not reused for another.
exec::RunOptions commandRunOptions(const CommandLimits& limits, std::stop_token stop) {
    return {.capture = exec::Capture::separate,
            .captureLimit = limits.outputLimit,
            .deadline = std::chrono::steady_clock::now() + limits.timeout,
            .stop = std::move(stop),
            .killGrace = std::chrono::milliseconds(0)};
}

CommandRun runCommandAs(const std::string& user, const std::string& workDir,
                        const std::vector<std::string>& argv, const CommandLimits& limits,
                        std::stop_token stop) {
    return commandRunOf(exec::runAsCustomer({.user = user, .workDir = workDir}, argv,
                                            commandRunOptions(limits, std::move(stop))));
}

// wp loads the site's PHP, so it runs as the customer whose installation --path= names.
CommandRun runWP(const Config& cfg, const std::vector<std::string>& argv,
                 const CommandLimits& limits, std::stop_token stop) {
    // The last --path= wins if there are several. Without one there is no customer to run as, and
    // the command is refused.
    std::optional<std::string> path;
    for (const std::string& word : argv) {
        if (word.starts_with("--path=")) path = word.substr(7);
    }
    if (!path) return refusedCommandPath();
    // The one-element list reuses the home check, which also refuses a relative path.
    auto site = oneCustomerHome(cfg, {*path});
    if (!site) return refusedCommandPath();
    return runCommandAs(site->account.name, site->path, argv, limits, std::move(stop));
}

CommandRun runChmod(const Config& cfg, const std::vector<std::string>& argv,
                    const CommandLimits& limits, std::stop_token stop) {
    CommandArgs args = splitCommandArgs(argv);
    // The mode is operand 0, so two operands are the least that name a file. A mode such as "-x"
    // needs "--" before it, otherwise it is taken for an unknown option and refused.
    if (args.foreignOption || args.operands.size() < 2 ||
        !patterns::matches(chmodModePattern(), args.operands[0])) {
        return refusedCommandPath();
    }
    std::vector<std::string> paths(args.operands.begin() + 1, args.operands.end());
    auto home = oneCustomerHome(cfg, paths);
    if (!home) return refusedCommandPath();
    // chmod follows a link it is given; the customer's own rights would bound it, but a link is
    // refused outright.
    for (const std::string& path : paths) {
        std::string inHome = absoluteCleanPath(path);
        // O_PATH with O_NOFOLLOW yields a descriptor for a final link itself instead of its
        // target, which lets fstat see S_ISLNK.
        auto entry = fs::openPathBeneath(home->home, inHome, O_PATH | O_NOFOLLOW);
        // Only this kind of error ends the command here. After any other open error the loop goes
        // on, and chmod meets the path itself.
        if (!entry && errorIs(entry.error(), ErrorCode::invalidInput)) {
            return {.stderrText = "chmod: " + entry.error().text() + "\n",
                    .exitCode = 1,
                    .failure = "exit status 1"};
        }
        struct stat st {};
        if (entry && ::fstat(entry->get(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return {.stderrText = "chmod: " + inHome + " is a symbolic link\n",
                    .exitCode = 1,
                    .failure = "exit status 1"};
        }
    }
    std::vector<std::string> run{"chmod"};
    run.insert(run.end(), args.options.begin(), args.options.end());
    // Puts back the separator that splitCommandArgs consumed, so chmod reads no operand as an
    // option.
    run.push_back("--");
    run.insert(run.end(), args.operands.begin(), args.operands.end());
    return runCommandAs(home->account.name, home->home, run, limits, std::move(stop));
}

// find reads only names and attributes (checkCommandLine), yet as root it would list what no
// customer may see: starting points in one customer's home are walked as that customer.
CommandRun runFind(const Config& cfg, const std::vector<std::string>& argv,
                   const CommandLimits& limits, std::stop_token stop) {
    FindArguments args = parseFindArguments(std::span(argv).subspan(1));
    if (!args.startingPoints.empty()) {
        if (auto home = oneCustomerHome(cfg, args.startingPoints)) {
            return runCommandAs(home->account.name, home->home, argv, limits, std::move(stop));
        }
    }
    // Reached when no starting point is given, or when the starting points do not all lie in one
    // customer's home.
    return commandRunOf(exec::run(argv, commandRunOptions(limits, std::move(stop))));
}

// Parses the same words the chown program would take, but applies the change in this process and
// builds the error text and exit status itself.
CommandRun runChown(const Config& cfg, const std::vector<std::string>& argv) {
    CommandArgs args = splitCommandArgs(argv);
    // Tests the options again instead of using foreignOption, since "-h" and "--no-dereference"
    // are acceptable here but not in the shared list.
    bool followsNothing = std::ranges::all_of(args.options, [](const std::string& o) {
        return std::ranges::find(recursiveOrQuietOptions, o) != recursiveOrQuietOptions.end() ||
               o == "-h" || o == "--no-dereference";
    });
    if (!followsNothing || args.operands.size() < 2) return refusedCommandPath();
    std::vector<std::string> paths(args.operands.begin() + 1, args.operands.end());
    auto home = oneCustomerHome(cfg, paths);
    if (!home) return refusedCommandPath();

    // The owner must be that customer; the group its own, www-data, or left as it is.
    std::string_view ownerGroup = args.operands[0];
    // "alice:www-data" splits at 5 into "alice" and "www-data". With no separator, colon is npos,
    // user is the whole word and group is empty.
    size_t colon = ownerGroup.find_first_of(":.");
    std::string_view user = ownerGroup.substr(0, colon);
    std::string_view group =
        colon == std::string_view::npos ? std::string_view() : ownerGroup.substr(colon + 1);
    // An empty owner, as in ":www-data", fails this test too.
    if (user != home->account.name) return refusedCommandPath();
    // A gid of -1 means "leave the group alone", as in chown(2). A plain "alice" matches none of
    // the group branches below and keeps it.
    fs::Ownership owner{.uid = home->account.uid, .gid = static_cast<gid_t>(-1)};
    if (colon != std::string_view::npos && group.empty()) {
        owner.gid = home->account.gid;  // "user:" gives the login group
    } else if (group == home->account.name) {
        owner.gid = home->account.gid;
    } else if (group == "www-data") {
        auto webGroup = host::groupId("www-data");
        if (!webGroup) {
            return {.stderrText = "chown: unknown group www-data\n",
                    .exitCode = 1,
                    .failure = "exit status 1"};
        }
        owner.gid = *webGroup;
    } else if (!group.empty()) {
        return refusedCommandPath();
    }

    // Starts from success, as the default of -1 would make ok() false even when every path was
    // changed.
    CommandRun run{.exitCode = 0};
    // A failing path does not stop the others: each adds its own line to stderrText, and one
    // failure is enough for exit status 1.
    for (const std::string& path : paths) {
        std::string inHome = absoluteCleanPath(path);
        Result<void> changed =
            isRecursive(args.options)
                ? fs::chownTreeBeneath(home->home, inHome, owner)
                : fs::setOwnerModeBeneath(home->home, inHome, owner, std::nullopt);
        if (!changed) {
            run.stderrText += "chown: " + changed.error().text() + "\n";
            run.exitCode = 1;
            run.failure = "exit status 1";
        }
    }
    return run;
}

}  // namespace

CommandRun runRestrictedCommand(const Config& cfg, std::string_view line,
                                const CommandLimits& limits, std::stop_token stop) {
    CheckedCommand checked = checkCommandLine(line);
    if (checked.refusal != CommandRefusal::none) return {.refusal = checked.refusal};

    CommandRun run;
    if (!checked.sudoUser.empty()) {
        // Checked before anything is started, so an account that is not a managed customer never
        // gets a process.
        auto managed = customer::requireManagedCustomer(checked.sudoUser, cfg.webRoot);
        if (!managed) return {.refusal = CommandRefusal::invalidSudoTarget};
        run = runCommandAs(checked.sudoUser, "", checked.argv, limits, stop);
    } else if (checked.argv[0] == "find") {
        run = runFind(cfg, checked.argv, limits, stop);
    } else if (checked.argv[0] == "wp") {
        run = runWP(cfg, checked.argv, limits, stop);
    } else if (checked.argv[0] == "chmod") {
        run = runChmod(cfg, checked.argv, limits, stop);
    } else {
        // Takes whatever is left, so it relies on checkCommandLine passing only find, wp, chmod
        // and chown without sudo, and never an empty argv. A command newly allowed there needs its
        // own branch here, or its words would be read as chown's.
        run = runChown(cfg, checked.argv);
    }
    // One place logs for all branches. Timeouts and start errors are included, because their
    // exitCode of -1 makes ok() false.
    if (!run.refused() && !run.ok()) {
        logWarn("run-command failed", {{"command", redactedCommandLine(line)},
                                       {"error", run.failure},
                                       {"stderr", run.stderrText}});
    }
    return run;
}

}  // namespace tamrel::hostadmin
