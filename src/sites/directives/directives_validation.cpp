#include "sites/directives/directives_validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/text/random_hex.hpp"
#include "sites/directives/custom_directive_rules.hpp"

namespace tamrel::sites {

namespace {

// The scratch configuration: the directives alone in one server block, with nothing else loaded.
// One worker connection would be refused by the test itself ("not enough for 1 listening
// sockets"), so every set of directives would read as invalid.
std::string scratchConfiguration(std::string_view directives) {
    return fmt::format(
        "\nevents {{ worker_connections 16; }}\nhttp {{\n    server {{\n        listen "
        "127.0.0.1:19999;\n        server_name validate.tamrel.invalid;\n        root /tmp;\n    "
        "{}\n    }}\n}}\n",
        directives);
}

// A new file of its own in `dir`, never one that was there.
Result<std::string> writeScratchFile(const std::string& dir, std::string_view content) {
    const std::string path = fmt::format("{}/tamrel-directives-{}.conf", dir, text::randomHex(8));
    fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return std::unexpected(fs::sysError("create", path, errno));
    if (::fchmod(fd.get(), 0644) != 0) {
        Error err = fs::sysError("chmod", path, errno);
        ::unlink(path.c_str());
        return std::unexpected(err);
    }
    if (auto ok = fs::writeAll(fd.get(), content, path); !ok) {
        ::unlink(path.c_str());
        return std::unexpected(ok.error());
    }
    return path;
}

}  // namespace

std::string systemTempDir() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return ec ? "/tmp" : dir.string();
}

Outcome<DirectivesVerdict> validateNginxDirectives(const std::string& webRoot,
                                                   const std::string& directives,
                                                   const std::string& scratchDir) {
    // The same rule as saving, before the root-run nginx reads anything the text names.
    if (auto ok = checkCustomDirectives(directives, {webRoot, ""}); !ok) {
        return DirectivesVerdict{.Valid = false, .Error = ok.error().text()};
    }
    auto path = writeScratchFile(scratchDir, scratchConfiguration(directives));
    if (!path) return tamrel::refuse(500, path.error().text(), "Failed to write test config");
    exec::CheckedRun run = nginx::testWith(*path);
    ::unlink(path->c_str());
    if (!run.ok()) {
        return DirectivesVerdict{
            .Valid = false, .Error = std::string(run.started ? run.said() : run.failure->text())};
    }
    return DirectivesVerdict{.Valid = true, .Error = ""};
}

}  // namespace tamrel::sites
