/*
 * Gives nginx the "veltrax" log format and moves the enabled vhosts' access logs onto it.
 * ensureNginxLogFormat installs the file that defines the format, and
 * migrateVhostsToVeltraxLogFormat takes that file's presence as its go-ahead. The first therefore
 * has to run before the second if both are to take effect in one start. Failures end in the log or
 * in a plain return, and neither function reports a result to its caller.
 */
#include "startup/vhosts/nginx_log_format.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "roles/nginx_traffic_log.hpp"
#include "startup/vhosts/vhost_files.hpp"

namespace tamrel::startup {

namespace {

// The semicolon right after ".log" limits the match to access logs that name no format yet.
constexpr std::string_view oldAccessLog = ".access.log;";
constexpr std::string_view veltraxAccessLog = ".access.log veltrax;";

std::string switchedToVeltrax(std::string text) {
    // The search resumes behind the inserted text, which is 20 characters long where the old one
    // had 12: a match at 10 continues at 30.
    for (size_t at = text.find(oldAccessLog); at != std::string::npos;
         at = text.find(oldAccessLog, at + veltraxAccessLog.size())) {
        text.replace(at, oldAccessLog.size(), veltraxAccessLog);
    }
    return text;
}

// The file as this step writes it: one comment line over the format the web role defines (the
// role's own file carries a longer header).
std::string startupLogFormatText() {
    // Everything before "log_format veltrax" is cut off. The role's text has to contain that
    // phrase, because substr throws when find returns npos.
    const std::string_view roleText = roles::nginxTrafficLogText;
    return "# Veltrax — Custom log format with inbound traffic tracking\n" +
           std::string(roleText.substr(roleText.find("log_format veltrax")));
}

}  // namespace

void ensureNginxLogFormat() {
    const std::string path(nginx::trafficLogConf());
    if (fs::fileExists(path)) return;
    // A format nginx refuses is taken out again; one it accepted stays when the reload fails.
    auto installed = nginx::applyChange(
        {.label = "nginx log format",
         .reload = {.by = nginx::Reload::unit, .keepOnFailure = true},
         .files = {path}},
        writing([&] { return fs::writeFile(path, startupLogFormatText(), {.mode = 0644}); }));
    if (!installed) {
        logWarn("failed to write nginx log format", {{"error", installed.error().error}});
        return;
    }
    logInfo("nginx traffic log format installed", {{"path", path}});
}

void migrateVhostsToVeltraxLogFormat() {
    if (!fs::fileExists(std::string(nginx::trafficLogConf()))) {
        logWarn("veltrax log format is not defined, vhost access logs left as they are",
                {{"path", nginx::trafficLogConf()}});
        return;
    }
    std::vector<nginx::FileEdit> edits;
    for (const std::string& path : vhostFiles(nginx::sitesEnabledDir())) {
        auto text = fs::readFile(path);
        // A vhost that names the format in any access log is skipped as a whole, so only files
        // without it are rewritten.
        if (!text || text->find(oldAccessLog) == std::string::npos ||
            text->find(veltraxAccessLog) != std::string::npos) {
            continue;
        }
        edits.push_back({.path = path, .text = switchedToVeltrax(*text)});
    }
    auto switched = nginx::applyFileEdits(edits, [](const std::string&, const Error&) {});
    if (!switched) {
        if (switched.error().step != ServiceRefusal::Step::check) return;
        logError(
            "veltrax log format switch produced an invalid nginx config, rolling back",
            {{"error", *switched.error().error.cause()}, {"nginx_output", switched.error().said}});
        return;
    }
    // Nothing written means that no vhost needed the switch, so the success line is left out.
    if (switched->written.empty()) return;
    logInfo("migrated vhosts to veltrax log format", {{"count", switched->written.size()}});
}

}  // namespace tamrel::startup
