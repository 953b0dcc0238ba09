#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/configtest/configtest.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "sites/directives/custom_directive_rules.hpp"
#include "sites/directives/custom_directives_file.hpp"
#include "sites/directives/directives_handler.hpp"

namespace tamrel::sites {

namespace {

struct SaveDirectivesRequest {
    std::string Directives;
    static constexpr auto fields() {
        return std::tuple{field("directives", &SaveDirectivesRequest::Directives)};
    }
};

struct ValidateDirectivesRequest {
    std::string Directives;
    static constexpr auto fields() {
        return std::tuple{requiredField("directives", &ValidateDirectivesRequest::Directives)};
    }
};

bool validUsername(http::Context& ctx, const std::string& user) {
    if (patterns::matches(patterns::customerUsernamePattern(), user)) return true;
    ctx.envelope(400, nullptr, "invalid username", "");
    return false;
}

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

// A new file of its own in the system temporary directory, never one that was there.
Result<std::string> writeScratchFile(std::string_view content) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    const std::string path =
        (dir / fmt::format("tamrel-directives-{}.conf", text::randomHex(8))).string();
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

void DirectivesHandler::GetCustomDirectives(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validUsername(ctx, user)) return;
    ctx.envelope(200, Json{{"directives", readCustomDirectives(user)}}, nullptr, "OK");
}

void DirectivesHandler::SetCustomDirectives(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validUsername(ctx, user)) return;
    auto req = ctx.bindJson<SaveDirectivesRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (auto ok = checkCustomDirectives(req->Directives, {state->cfg->webRoot, user}); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Nginx-Direktive nicht erlaubt");
    }
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }
    auto saved = saveCustomDirectives(user, req->Directives, state->cfg->nginxReloadCmd);
    if (!saved) {
        const DirectivesSaveFailure& f = saved.error();
        switch (f.step) {
            case DirectivesSaveStep::write:
                return ctx.envelope(500, nullptr, f.error.text(), "Konnte Datei nicht schreiben");
            case DirectivesSaveStep::test:
                logWarn("custom nginx directives failed validation, rolled back",
                        {{"username", user}, {"error", f.error.text()}});
                return ctx.envelope(
                    400, nullptr, f.error.text(),
                    "Nginx-Configuration ungültig — Änderung wurde rückgängig gemacht");
            case DirectivesSaveStep::reload:
                return ctx.envelope(500, nullptr, f.error.text(), "Nginx-Reload fehlgeschlagen");
        }
    }
    logInfo("custom nginx directives updated", {{"username", user}});
    ctx.envelope(200, nullptr, nullptr, "Nginx-Direktiven gespeichert");
}

void DirectivesHandler::ValidateNginxDirectives(http::Context& ctx) const {
    auto req = ctx.bindJson<ValidateDirectivesRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request");
    // The same rule as saving, before the root-run nginx reads anything the text names.
    if (auto ok = checkCustomDirectives(req->Directives, {state->cfg->webRoot, ""}); !ok) {
        return ctx.envelope(200, Json{{"valid", false}, {"error", ok.error().text()}}, nullptr,
                            "Nginx configuration invalid");
    }
    auto path = writeScratchFile(scratchConfiguration(req->Directives));
    if (!path) {
        return ctx.envelope(500, nullptr, path.error().text(), "Failed to write test config");
    }
    exec::CheckedRun run = configtest::nginxWith(*path);
    ::unlink(path->c_str());
    if (!run.ok()) {
        std::string said(run.started ? run.said() : run.failure->text());
        return ctx.envelope(200, Json{{"valid", false}, {"error", said}}, nullptr,
                            "Nginx configuration invalid");
    }
    ctx.envelope(200, Json{{"valid", true}, {"error", ""}}, nullptr, "Nginx configuration valid");
}

}  // namespace tamrel::sites
