/*
 * Brings a host whose Apache backend was set up earlier to the present guard at start. Text
 * functions take a vhost's text and return the new text or nothing, and the file helpers use these
 * same functions both to ask whether there is work and to do it. convergeApacheBackend runs the
 * Apache transaction first and then nginx's, and each returns early when all is in place. A
 * failure is logged and ends only its own transaction.
 */
#include "sites/vhosts/apache_guard_retrofit.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <re2/re2.h>

#include "core/apache/apache_paths.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/service_change.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "sites/vhosts/apache_modules.hpp"

namespace tamrel::sites {

namespace {

using VhostRetrofit = std::optional<std::string> (*)(std::string_view);

constexpr std::string_view apacheVhostMark = "# Managed by tamrel Sitedesk — Apache backend of ";
// The key that tells a vhost already has the guard. guardLines must go on containing this exact
// text, or every start would insert the guard again.
constexpr std::string_view guardInclude = "Include /etc/apache2/tamrel-backend-guard.conf";
constexpr std::string_view trustedProxyLine = "    RemoteIPInternalProxy 127.0.0.1 ::1\n";
constexpr std::string_view guardLines =
    "    # And only what nginx passed on (it adds the host's backend secret) is answered; PHP is\n"
    "    # reached through this site's own PHP-FPM socket alone, whatever a .htaccess sets.\n"
    "    Include /etc/apache2/tamrel-backend-guard.conf\n";
// Both the key searched for and the line written, so a converted vhost is recognised on the next
// start.
constexpr std::string_view rulesInclude = "Include /etc/apache2/tamrel-htaccess.conf";
constexpr std::string_view rulesLines =
    "# What a .htaccess here may do: the short list every backend site shares.\n";
// What the last version wrote above the document root's AllowOverride.
constexpr std::string_view olderOverrideComment =
    "        # .htaccess files keep their usual powers, except that they cannot switch on "
    "following\n"
    "        # another owner's symlinks (Apache answers 500 to \"Options +FollowSymLinks\" "
    "there).\n";
constexpr std::string_view workerComment =
    "    # Apache's account can open every customer's PHP-FPM socket, so this vhost names the one "
    "it\n"
    "    # may use: FastCGI to \"localhost\" goes to this worker whatever socket a .htaccess "
    "handler,\n"
    "    # type or rewrite names, and FastCGI to anywhere else to the disabled worker below.\n";
// Matched whole, indentation and newline included, so that text inserted after it begins on a line
// of its own.
constexpr std::string_view backendPassLine = "        proxy_pass http://127.0.0.1:7080;\n";
constexpr std::string_view secretLines =
    "        # The backend's secret: Apache answers nothing without it.\n"
    "        include /etc/nginx/tamrel-apache-backend.conf;\n";

// The guard's include after the trusted-proxy line, or after DocumentRoot in a vhost older than
// that line; false when neither is there.
bool includeGuard(std::string& text) {
    size_t at = text.find(trustedProxyLine);
    // A missing line keeps `end` at npos rather than adding a length to it, which would wrap round
    // to a small offset.
    size_t end = at == std::string::npos ? at : at + trustedProxyLine.size();
    if (at == std::string::npos) {
        // The leading newline and four spaces tie the match to the start of a line at the vhost's
        // own level.
        at = text.find("\n    DocumentRoot ");
        if (at == std::string::npos) return false;
        // The search starts one past the match because the match itself begins with a newline;
        // from `at` it would find that one and put the guard above DocumentRoot.
        end = text.find('\n', at + 1);
        if (end == std::string::npos) return false;
        ++end;
    }
    text.insert(end, guardLines);
    return true;
}

// Every AllowOverride but the home's "None" becomes the include of the .htaccess rules.
bool includeHtaccessRules(std::string& text) {
    // Erasing the comment does not count as a change by itself: the result depends on the
    // AllowOverride lines alone.
    if (size_t at = text.find(olderOverrideComment); at != std::string::npos) {
        text.erase(at, olderOverrideComment.size());
    }
    bool changed = false;
    std::string out;
    size_t from = 0;
    // The lines are views into `text`, so the new text is gathered in `out` and `text` stays
    // untouched until the loop is over.
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // `end` lies past the newline, so each line carries its own; a last line without one ends
        // at the text's end.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + from, end - from);
        const size_t indent = line.find_first_not_of(' ');
        // A last line of nothing but spaces has no indent position, and substr(npos) would throw.
        const std::string_view body =
            indent == std::string_view::npos ? std::string_view{} : line.substr(indent);
        // The space after the name leaves AllowOverrideList alone, and the newline after None
        // spares only a line that says None and nothing more.
        if (body.starts_with("AllowOverride ") && !body.starts_with("AllowOverride None\n")) {
            // Both new lines take the replaced line's indent: an AllowOverride eight spaces in
            // gives a comment and an Include eight spaces in.
            const std::string pad(indent, ' ');
            out.append(pad).append(rulesLines).append(pad).append(rulesInclude).append("\n");
            changed = true;
        } else {
            out.append(line);
        }
        from = end;
    }
    if (changed) text = std::move(out);
    return changed;
}

// The site's own PHP-FPM worker before its PHP handler, for the socket the handler names; false
// when the handler is not the template's.
bool defineOwnWorker(std::string& text) {
    static const RE2 handler(
        "(\n    <FilesMatch \"\\\\\\.php\\$\">\n        SetHandler "
        "\"proxy:unix:(/run/php/php[0-9]+\\.[0-9]+-fpm-[a-z_][a-z0-9_-]*\\.sock)\\|fcgi://"
        "localhost\"\n)");
    re2::StringPiece whole;
    std::string socket;
    if (!RE2::PartialMatch(text, handler, &whole, &socket)) return false;
    // `whole` points into `text`, so its offset is taken before the insert can move the buffer.
    // The 1 skips the newline the match begins with.
    const size_t at = static_cast<size_t>(whole.data() - text.data()) + 1;
    // The pattern (?!) matches no URL, so ProxyPassMatch defines its worker, disabled by
    // status=+D, without routing any request to it.
    text.insert(at, std::string(workerComment) + "    <Proxy \"unix:" + socket +
                        "|fcgi://localhost\" enablereuse=off>\n    </Proxy>\n"
                        "    ProxyPassMatch \"(?!)\" \"fcgi://$1\" status=+D\n");
    return true;
}

// Each of the vhosts in `pattern` that `retrofit` changes, written back in place of its text.
Result<void> retrofitFiles(const std::string& pattern, VhostRetrofit retrofit,
                           std::vector<std::string>& changed) {
    // A file that cannot be read is passed over, while a failed write ends the loop with its
    // error. Files written before that stay in `changed`, so the callers log the list only once
    // their transaction was applied.
    for (const std::string& path : fs::globPaths(pattern)) {
        auto text = fs::readFile(path);
        if (!text) continue;
        auto fixed = retrofit(*text);
        if (!fixed) continue;
        if (auto written = fs::writeFile(path, *fixed, {.keepExisting = true}); !written) {
            return written;
        }
        changed.push_back(path);
    }
    return {};
}

// Runs the retrofit and drops its text, stopping at the first vhost that would change. An
// unreadable file counts as nothing to do, just as retrofitFiles skips it; otherwise each start
// would open a transaction that changes nothing.
bool anyToRetrofit(const std::string& pattern, VhostRetrofit retrofit) {
    return std::ranges::any_of(fs::globPaths(pattern), [&](const std::string& path) {
        auto text = fs::readFile(path);
        return text && retrofit(*text);
    });
}

// A missing file reads as "" and so differs from any text that is not empty. An empty list is in
// place, which a host without a backend vhost relies on.
bool guardFilesInPlace(const std::vector<GuardFile>& files) {
    return std::ranges::all_of(files, [](const GuardFile& file) {
        return fs::readFile(file.path).value_or("") == file.text;
    });
}

}  // namespace

std::optional<std::string> convergedApacheVhost(std::string_view text) {
    if (!text.starts_with(apacheVhostMark)) return std::nullopt;
    std::string out(text);
    bool changed = false;
    // Each of the three steps runs only when its own result is not found, so a vhost lacking just
    // one gets just that one, and converting a converted text again gives nothing.
    if (out.find(guardInclude) == std::string::npos) changed |= includeGuard(out);
    if (out.find(rulesInclude) == std::string::npos) changed |= includeHtaccessRules(out);
    if (out.find("\n    <Proxy \"unix:") == std::string::npos) changed |= defineOwnWorker(out);
    if (!changed) return std::nullopt;
    return out;
}

std::optional<std::string> withBackendSecretHeader(std::string_view text) {
    std::string out;
    bool changed = false;
    size_t from = 0;
    for (size_t at; (at = text.find(backendPassLine, from)) != std::string_view::npos;) {
        const size_t end = at + backendPassLine.size();
        // Copies everything up to and including the pass line, so an include added next stands
        // directly below it.
        out.append(text.substr(from, end - from));
        // The include stands within the location's next lines when it is there already.
        const std::string_view rest = text.substr(end, text.find('}', end) - end);
        // `rest` stops at the first closing brace, so the include of a later location does not
        // count for this one: of two locations where only the first has it, the second alone gets
        // the lines. Without a brace, substr cuts the oversized count at the text's end.
        if (rest.find("include /etc/nginx/tamrel-apache-backend.conf;") == std::string_view::npos) {
            out.append(secretLines);
            changed = true;
        }
        from = end;
    }
    if (!changed) return std::nullopt;
    // What follows the last pass line has not been copied yet.
    out.append(text.substr(from));
    return out;
}

namespace {

// The guard's files, the modules and the older Apache vhosts in one transaction of Apache's alone:
// closing what a .htaccess could reach waits for nothing else.
void convergeApache(const std::vector<GuardFile>& files, const std::string& apacheVhosts) {
    // The modules and the old script are checked on every host; with no backend vhost, `files` is
    // empty and no text carries the mark, so only those two can call for a transaction.
    if (backendModulesInPlace() && guardFilesInPlace(files) &&
        ::access(apache::legacyHandlerGuardScript(), F_OK) != 0 &&
        !anyToRetrofit(apacheVhosts, convergedApacheVhost)) {
        return;
    }
    std::vector<std::string> changed;
    const bool active = isApacheActive();
    // The snapshot names what the steps below write or remove, nginx's secret file among them,
    // since writeGuardFiles writes that too. A path newly written here belongs in this list, or a
    // refusal could not put it back.
    const ServiceRules plan{
        .service = "apache",
        .label = "backend convergence",
        .snapshot = {apache::sitesAvailableDir(), apache::sitesEnabledDir(),
                     apache::modsEnabledDir(), apache::backendGuardConf(),
                     apache::htaccessRulesConf(), apache::legacyHandlerGuardScript(),
                     nginx::apacheBackendSecretConf()},
        .checks = {stepOf(apacheConfigTest)},
        .reloads = {[active]() -> std::expected<void, StepFailure> {
            // Reloading a stopped unit fails, which would refuse a good configuration, so a
            // stopped Apache counts as done.
            if (!active) return {};
            return judgedRun(systemd::reload("apache2"));
        }},
        .afterPutBack =
            [active](const ServiceRefusal& refusal) {
                // After a refused test the running Apache has not been asked to load anything new;
                // only a refused reload calls for another one on the files put back.
                if (active && refusal.step == ServiceRefusal::Step::reload) {
                    (void)systemd::reload("apache2");
                }
            },
    };
    auto applied = nginx::applyBesideNginx(
        plan, writing([&]() -> Result<void> {
            // Runs even with an empty list, as it also removes the old script. The files the
            // vhosts include are written before the vhosts that name them.
            if (auto written = writeGuardFiles(files); !written) {
                return std::unexpected(written.error());
            }
            if (auto set = setBackendModules(); !set) {
                return std::unexpected(set.error());
            }
            return retrofitFiles(apacheVhosts, convergedApacheVhost, changed);
        }));
    if (!applied) {
        logError("apache backend: older set-up left as it was",
                 {{"error", applied.error().error}, {"output", applied.error().said}});
        return;
    }
    for (const std::string& path : changed) {
        logInfo("apache backend: older vhost converged", {{"path", path}});
    }
    logInfo("apache backend converged");
}

// nginx sends the secret: a new one, and proxy vhosts older than its header, take a reload.
void convergeNginx(const Config& cfg, bool newSecret) {
    const std::string nginxVhosts = nginx::siteVhostDir(cfg) + "/*.conf";
    // A new secret needs the reload even when no vhost text changes, because nginx reads the
    // included header file only when it loads its configuration.
    if (!newSecret && !anyToRetrofit(nginxVhosts, withBackendSecretHeader)) return;
    std::vector<std::string> changed;
    auto applied = nginx::applyWebserverChange(cfg, "apache backend secret", [&]() -> Result<void> {
        return retrofitFiles(nginxVhosts, withBackendSecretHeader, changed);
    });
    if (!applied) {
        logWarn("apache backend: older nginx vhosts left as they were",
                {{"error", applied.error()}});
        return;
    }
    for (const std::string& path : changed) {
        logInfo("apache backend secret added to an older vhost", {{"path", path}});
    }
}

}  // namespace

void convergeApacheBackend(const Config& cfg) {
    const std::string apacheVhosts = std::string(apache::sitesAvailableDir()) + "/*.conf";
    // A host without a site behind Apache gets the guard with its first one.
    const bool anyBackendVhost = std::ranges::any_of(fs::globPaths(apacheVhosts), [](auto& path) {
        return fs::readFile(path).value_or("").starts_with(apacheVhostMark);
    });
    // Must be asked before convergeApache, which writes the secret's file; afterwards the secret
    // would look as if it had been there all along.
    const bool newSecret =
        anyBackendVhost &&
        backendSecretIn(fs::readFile(nginx::apacheBackendSecretConf()).value_or("")).empty();
    convergeApache(anyBackendVhost ? guardFiles(backendSecret()) : std::vector<GuardFile>{},
                   apacheVhosts);
    // Comes second because the include it adds names the header file convergeApache writes, and
    // nginx refuses a configuration whose included file is missing.
    convergeNginx(cfg, newSecret);
}

}  // namespace tamrel::sites
