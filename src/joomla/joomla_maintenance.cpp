/*
 * Handles three requests on one installation: switching its maintenance flag, emptying its caches
 * and running a command of its command line. Each handler binds its JSON body, has locate() find
 * the site and returns at once when either step fails, since the answer is already written by
 * then. The flag is changed by rewriting configuration.php, while the other two go through
 * joomlaCLI, with a sweep by hand as the fallback for the caches.
 */
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <tuple>

#include <re2/re2.h>

#include "core/fs/remove_beneath.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "joomla/joomla_cli.hpp"
#include "joomla/joomla_files.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

namespace {

// `enable` is bound without being required and starts as false, so a body that leaves it out
// switches maintenance off.
struct JoomlaMaintenanceRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    bool enable = false;
    static constexpr auto fields() {
        using R = JoomlaMaintenanceRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          field("enable", &R::enable)};
    }
};

struct JoomlaCommandRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string command;
    static constexpr auto fields() {
        using R = JoomlaCommandRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("command", &R::command)};
    }
};

// Commands of the Joomla command line the panel may not run: they export the database or
// change the site's settings behind the panel's back.
constexpr std::string_view joomlaRefusedCommands[] = {"database:export", "config:set", "site:down",
                                                      "site:up"};

// Empties the cache directory `relative` of the installation: every entry directly inside,
// with everything below it, but "index.html" and ".htaccess". Through handles only: a cache
// that is a link, or links inside it, are never followed.
void sweepJoomlaCacheDir(const JoomlaSite& site, int installFd, std::string_view relative) {
    auto held = fs::openDirAt(installFd, relative, site.dir);
    if (!held) return;
    // closedir() also closes the descriptor given to fdopendir(). Opening "." anew gives the
    // stream one of its own, while `held` keeps and closes the first; sharing one would close it
    // twice.
    DIR* dir = ::fdopendir(::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return;
    // The names are gathered before anything is removed, because readdir() gives no firm promise
    // about entries that are deleted while the directory is being read.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == "index.html" || name == ".htaccess") continue;
        names.emplace_back(name);
    }
    const std::string dirPath = joomlaFile(site, relative);
    // A removal that fails is passed over, so one stubborn entry does not keep the rest of the
    // cache from being emptied.
    for (const std::string& name : names) {
        (void)fs::removeEntryAt(::dirfd(dir), name, dirPath + "/" + name);
    }
    ::closedir(dir);
}

}  // namespace

void JoomlaHandler::MaintenanceMode(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaMaintenanceRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    auto text = readJoomlaFile(*site, "configuration.php");
    // A read error is carried over into `st`, so the single check below covers both steps, and
    // `text` may be dereferenced after it.
    auto st = text ? statJoomlaEntry(*site, "configuration.php")
                   : Result<struct stat>(std::unexpected(text.error()));
    if (!st) {
        return ctx.envelope(500, nullptr, st.error().text(),
                            "configuration.php konnte nicht gelesen werden");
    }
    // Group 1 keeps the assignment with its spacing, so "$offline = '0'" becomes "$offline = '1'".
    // Only white space may stand between the name and the equals sign, which leaves settings such
    // as $offline_message alone.
    static const RE2 offline(R"((\$offline\s*=\s*)'[^']*')");
    RE2::GlobalReplace(&*text, offline, req->enable ? R"(\1'1')" : R"(\1'0')");
    // The file goes to the customer where that ownership can be determined, and otherwise stays
    // with the owner it had before.
    fs::Ownership owner = joomlaCustomerOwnership(*site).value_or(
        fs::Ownership{.uid = st->st_uid, .gid = st->st_gid});
    // The mask drops the file type from st_mode and keeps the permission bits, so a configuration
    // that was 0444 is written back as 0444.
    if (auto written = writeJoomlaConfigFile(*site, *text, st->st_mode & 07777, owner); !written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "configuration.php konnte nicht geschrieben werden");
    }
    const std::string state = req->enable ? "enabled" : "disabled";
    ctx.envelope(200, Json{{"maintenance_mode", state}}, nullptr, "Wartungsmodus " + state);
}

void JoomlaHandler::CacheClean(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    std::string output;
    // Joomla's own command is tried first; the directories are swept by hand only when it reports
    // an error.
    if (auto cleaned = joomlaCLI(*site, {"cache:clean"})) {
        output = std::move(*cleaned);
    } else {
        if (auto dir = openJoomlaDir(*site)) {
            // Both caches are opened relative to the same handle on the installation, so the path
            // to it is not walked again for the second one.
            for (std::string_view cache : {"cache", "administrator/cache"}) {
                sweepJoomlaCacheDir(*site, dir->get(), cache);
            }
        }
        output = "Cache-Verzeichnisse manuell bereinigt";
    }
    logInfo("joomla cache cleaned", {{"path", site->dir}});
    ctx.envelope(200, Json{{"output", output}}, nullptr, "Cache geleert");
}

void JoomlaHandler::RunCLI(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaCommandRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    // The lower-case copy serves only the comparison; the command is run in the spelling it came
    // in. A refused name counts wherever it stands in the text, so "Site:Down" and "list
    // site:down" are both answered with 403.
    std::string lower = req->command;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view refused : joomlaRefusedCommands) {
        if (lower.find(refused) != std::string::npos) {
            return ctx.envelope(403, nullptr, "blocked command: " + std::string(refused),
                                "Dieser Befehl ist nicht erlaubt");
        }
    }
    // Words split at white space and handed over one by one: no shell ever reads the command.
    std::vector<std::string> args;
    // Quotes have no meaning here: say "b c" becomes the three words say, "b and c", with the
    // quote marks still in them.
    for (std::string_view word : text::splitFields(req->command, " \t\n\r\v\f")) {
        args.emplace_back(word);
    }
    auto ran = joomlaCLI(*site, args);
    // A command that fails is still answered with 200. The caller has to look at exit_code, which
    // is 1 for every kind of failure and not the command's own code, and output is then empty.
    ctx.envelope(200, Json{{"output", ran.value_or("")}, {"exit_code", ran ? 0 : 1}}, nullptr,
                 "OK");
}

}  // namespace tamrel::joomla
