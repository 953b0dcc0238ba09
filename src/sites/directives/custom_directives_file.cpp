#include "sites/directives/custom_directives_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sites {

std::string customDirectivesPath(std::string_view user, std::string_view dir) {
    return fmt::format("{}/{}.conf", dir, user);
}

std::string readCustomDirectives(std::string_view user, std::string_view dir) {
    auto content = fs::readFile(customDirectivesPath(user, dir));
    return content ? std::move(*content) : std::string();
}

std::expected<void, ServiceRefusal> saveCustomDirectives(const std::string& user,
                                                         std::string_view content,
                                                         std::string_view reloadCommand,
                                                         const std::string& dir) {
    const std::string path = customDirectivesPath(user, dir);
    const fs::WriteOptions options{.mode = 0644, .keepExisting = true};
    if (::mkdir(dir.c_str(), 0755) == 0) ::chmod(dir.c_str(), 0755);
    // A missing file is made empty first: a refused change then puts back an empty file, which
    // the vhosts' include line can still load, rather than nothing.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (auto made = fs::writeFile(path, "", options); !made) {
            return std::unexpected(ServiceRefusal{.step = ServiceRefusal::Step::change,
                                                  .error = std::move(made.error())});
        }
    }
    // The previous bytes go back whatever fails next; nginx is not reloaded again after a failed
    // reload, so it keeps what it had loaded.
    const nginx::Change plan{
        .service = "custom nginx directives",
        .reload = {.by = nginx::Reload::command, .command = std::string(reloadCommand)},
        .files = {path},
    };
    auto saved =
        nginx::applyChange(plan, writing([&] { return fs::writeFile(path, content, options); }));
    if (saved) return {};
    return std::unexpected(std::move(saved.error()));
}

}  // namespace tamrel::sites
