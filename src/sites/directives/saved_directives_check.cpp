#include "sites/directives/saved_directives_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/directives/custom_directive_rules.hpp"
#include "sites/directives/directive_owner.hpp"

namespace tamrel::sites {

namespace {

// Why the file at `path` may not stay: the rules' refusal, or that it is no regular file (a link
// would have nginx read as root whatever it points to).
std::optional<std::string> refusal(const Config& cfg, const std::string& user,
                                   const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    auto text = fs::readFile(path);
    if (!text) return text.error().text();
    // The owner's ports only widen what passes, and finding them reads every vhost: most files
    // pass without them.
    if (checkCustomDirectives(*text, {.webRoot = cfg.webRoot, .user = user})) return std::nullopt;
    if (auto ok = checkCustomDirectives(*text, directiveOwnerOf(cfg, user)); !ok) {
        return ok.error().text();
    }
    return std::nullopt;
}

// Renames `path` to "<path>.refused-<unix seconds>", with "-<n>" added when a file of an earlier
// check in the same second holds that name: no kept file is ever replaced.
std::optional<std::string> moveAside(const std::string& path) {
    const std::string base =
        fmt::format("{}.refused-{}", path, static_cast<long long>(::time(nullptr)));
    for (int n = 0; n < 100; ++n) {
        std::string to = n == 0 ? base : fmt::format("{}-{}", base, n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return to;
        }
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

}  // namespace

std::vector<RefusedDirectives> setAsideRefusedDirectives(const Config& cfg,
                                                         const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);

    std::vector<RefusedDirectives> refused;
    // Under the web server's lock, so that no change's put-back brings a refused file back.
    (void)nginx::applyBesideNginx(
        {.service = "custom nginx directives"}, [&]() -> Result<ChangeMade> {
            for (const std::string& name : names) {
                if (!name.ends_with(".conf")) continue;
                const std::string user = name.substr(0, name.size() - 5);
                if (!patterns::matches(patterns::customerUsernamePattern(), user)) continue;
                const std::string path = fmt::format("{}/{}", dir, name);
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) continue;
                std::optional<std::string> reason = refusal(cfg, user, path, st);
                if (!reason) continue;

                std::optional<std::string> keptAs = moveAside(path);
                if (!keptAs) {
                    logWarn("saved custom nginx directives refused but not moved",
                            {{"username", user},
                             {"reason", *reason},
                             {"error", fs::sysError("rename", path, errno)}});
                    continue;
                }
                const mode_t mode = S_ISREG(st.st_mode) ? (st.st_mode & 0777) : 0644;
                if (auto made = fs::writeFile(path, "", {.mode = mode}); !made) {
                    logWarn("cannot put an empty custom nginx directives file in place",
                            {{"username", user}, {"error", made.error()}});
                }
                logWarn("saved custom nginx directives refused, set aside",
                        {{"username", user}, {"reason", *reason}, {"kept_as", *keptAs}});
                refused.push_back({.user = user, .keptAs = *keptAs, .reason = std::move(*reason)});
            }
            return refused.empty() ? ChangeMade::nothing : ChangeMade::written;
        });
    return refused;
}

}  // namespace tamrel::sites
