/*
 * Moves whole-site password protection out of a "location ^~ / {" block and up to server level.
 * migrateHtpasswdRootSnippets reads each "*.conf" of the htpasswd directory and passes its text to
 * migratedRootSnippet, which touches no file and either returns the new text or nothing. Only a
 * returned text is written back, so unreadable files and other snippets stay as they are.
 */
#include "startup/vhosts/htpasswd_root_snippets.hpp"

#include <re2/re2.h>

#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/text/config_value.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::startup {

namespace {

// The capture leaves the quotes out and may be empty. "auth_basic_user_file" cannot match here,
// because blank space has to follow "auth_basic".
const patterns::FixedPattern realmDirective(R"re(auth_basic\s+"([^"]*)")re");
const patterns::FixedPattern userFileDirective(R"(auth_basic_user_file\s+([^;\n]+);)");

}  // namespace

std::optional<std::string> migratedRootSnippet(const std::string& snippet) {
    // A snippet for a subdirectory, such as "location ^~ /admin/ {", fails this test, since its
    // slash is not followed by " {".
    if (snippet.find("location ^~ / {") == std::string::npos) return std::nullopt;
    std::string realm;
    std::string userFile;
    if (!RE2::PartialMatch(snippet, realmDirective, &realm) ||
        !RE2::PartialMatch(snippet, userFileDirective, &userFile)) {
        return std::nullopt;
    }
    userFile = std::string(text::trimSpace(userFile));
    // Each moves onto a line of its own, out of the block that held it.
    if (userFile.empty() ||
        !text::checkConfigValue("realm", realm, text::ConfigSyntax::nginx, text::ValueForm::text) ||
        !text::checkConfigValue("user file", userFile, text::ConfigSyntax::nginx)) {
        return std::nullopt;
    }
    return "# Protected directory (whole site — migrated to server-level auth)\n"
           "auth_basic \"" +
           realm + "\";\nauth_basic_user_file " + userFile + ";\n";
}

void migrateHtpasswdRootSnippets() {
    size_t migrated = 0;
    for (const std::string& path : fs::globPaths(std::string(nginx::htpasswdDir()) + "/*.conf")) {
        auto text = fs::readFile(path);
        if (!text) continue;
        std::optional<std::string> updated = migratedRootSnippet(*text);
        if (!updated) continue;
        if (auto written = fs::writeFile(path, *updated, {.mode = 0644, .keepExisting = true});
            !written) {
            logWarn("hardening: rewrite legacy root htpasswd snippet failed",
                    {{"file", path}, {"error", written.error()}});
            // One failed write neither stops the loop nor counts as migrated.
            continue;
        }
        ++migrated;
    }
    if (migrated > 0) {
        logInfo("hardening: migrated legacy whole-site htpasswd snippets to server-level auth",
                {{"count", migrated}});
    }
}

}  // namespace tamrel::startup
