/*
 * Runs a customer's application as a systemd service and takes the service away again.
 * createAppService checks its input, writes the environment file, settles which program the first
 * word means, writes the rendered unit and then has systemd reload and start it. The state lies in
 * those files and in systemd's loaded copy of the unit, so a daemon-reload has to follow each
 * change of the unit file. removeAppService goes by the unit file to tell whether there is a
 * service.
 */
#include "sites/apps/app_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/app_service_name.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/apps/app_env_file.hpp"
#include "sites/apps/app_exec_start.hpp"

namespace tamrel::sites {

namespace {

// The path goes unquoted into WorkingDirectory= and, for Python, into PATH. A blank, a "%" (a
// systemd specifier) or a ":" (which would split PATH) is therefore refused, as in "/srv/my app".
bool unitSafePath(std::string_view path) {
    return path.starts_with('/') && std::ranges::all_of(path, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("._@+/-").find(c) != std::string_view::npos;
           });
}

}  // namespace

std::string appServiceUnitPath(std::string_view user) {
    return systemd::unitFile(systemd::appServiceName(user));
}

std::string appEnvFilePath(std::string_view user) {
    return agentpaths::appEnvFile(user);
}

// Nothing is escaped here: the arguments must be checked already and `execStart` quoted, since a
// line feed in one of them would start a new directive.
std::string renderAppServiceUnit(std::string_view user, std::string_view documentRoot,
                                 std::string_view execStart, std::int64_t port,
                                 std::string_view runtimeDirs) {
    std::string path;
    if (!runtimeDirs.empty()) {
        path = fmt::format("Environment=PATH={}:/usr/local/bin:/usr/bin:/bin\n", runtimeDirs);
    }
    // The EnvironmentFile= path must be the one appEnvFilePath gives: with the leading "-" systemd
    // passes over a missing file without an error. Values from that file override Environment=, so
    // a PORT or PATH set by the customer wins.
    return fmt::format(
        "[Unit]\n"
        "Description=App for {0}\n"
        "After=network.target\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "User={0}\n"
        "Slice={1}\n"
        "WorkingDirectory={2}\n"
        "ExecStart={3}\n"
        "Environment=PORT={4}\n"
        "Environment=NODE_ENV=production\n"
        "{5}"
        "EnvironmentFile=-/etc/tamrel/apps/{0}.env\n"
        "Restart=always\n"
        "RestartSec=5\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        user, systemd::customerSliceName(user), documentRoot, execStart, port, path);
}

Result<void> createAppService(const std::string& user, const std::string& documentRoot,
                              const std::string& appType, const std::string& command,
                              std::int64_t port, std::string_view env,
                              const std::string& runtimeVersion) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return failf("invalid username: {:?}", user);
    }
    if (!unitSafePath(documentRoot)) {
        return failf("invalid document root for the app unit: {:?}", documentRoot);
    }
    if (port < 1 || port > 65535) return failf("invalid app port: {}", port);
    auto words = splitAppCommand(command);
    if (!words) return std::unexpected(words.error());
    // Checked before anything is written, like the rest of the command.
    if (auto checked = execStartLine(*words); !checked) return std::unexpected(checked.error());

    // Written before the unit, so that the service finds its environment at its first start.
    if (auto ok = writeAppEnvFile(appEnvFilePath(user), env); !ok) return ok;

    std::string runtimeDir;
    if (appType == "nodejs") {
        runtimeDir = runtimes::appRuntimeBinDir("nodejs", runtimeVersion);
    } else if (appType == "python") {
        runtimeDir = documentRoot + "/.venv/bin";
    }
    // systemd does not look for the program in the unit's own PATH, so a bare name gets the
    // runtime directory in front: for "python", gunicorn under /srv/a becomes
    // /srv/a/.venv/bin/gunicorn. Other application types leave `runtimeDir` empty and the word as
    // it is.
    if (!runtimeDir.empty() && words->front().find('/') == std::string::npos) {
        words->front() = runtimeDir + "/" + words->front();
    }
    // Rendered again because the first word may have changed since the check above.
    auto execStart = execStartLine(*words);
    if (!execStart) return std::unexpected(execStart.error());

    const std::string unit = systemd::appServiceName(user);
    auto written = fs::writeFileAtomic(
        appServiceUnitPath(user),
        renderAppServiceUnit(user, documentRoot, *execStart, port, runtimeDir), 0644);
    if (!written) return wrap("write app service unit", written.error());

    if (auto ok = systemd::daemonReload().check(); !ok) return ok;
    if (auto ok = systemd::enableNow(unit).check(); !ok) return ok;
    logInfo("app service created and started",
            {{"username", user}, {"port", static_cast<long long>(port)}, {"command", command}});
    return {};
}

void removeAppService(const std::string& user) {
    const std::string path = appServiceUnitPath(user);
    struct stat st {};
    // Without a unit file there is nothing to do, so a second removal ends here and does not call
    // systemd.
    if (::stat(path.c_str(), &st) != 0) return;
    // Disabling comes first, while the unit file is still there for systemctl to find. If it
    // fails, the file is removed all the same.
    if (exec::CheckedRun r = systemd::disableNow(systemd::appServiceName(user)); !r.ok()) {
        logWarn("failed to disable app service",
                {{"username", user}, {"error", *r.failure}, {"output", r.said()}});
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        logWarn("failed to remove app service file",
                {{"username", user}, {"error", std::strerror(errno)}});
    }
    (void)systemd::daemonReload();
    logInfo("app service removed", {{"username", user}});
}

}  // namespace tamrel::sites
