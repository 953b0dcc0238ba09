#include "sites/vhosts/apache_backend.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/apache/apache_paths.hpp"
#include "core/apache/apache_test_run.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/wait/wait_until.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "sites/vhosts/apache_modules.hpp"

namespace tamrel::sites {

namespace {

using namespace std::chrono_literals;

// This replaces ports.conf whole, which drops its other Listen lines. ensureApacheBackendReady
// searches the file for the same address to see whether set-up has run, and backendAnswers
// connects to it, so the three must change together.
constexpr std::string_view portsConfText =
    "# Managed by tamrel Sitedesk — Apache backend for Nginx\n"
    "Listen 127.0.0.1:7080\n";

// Module changes only log: whether Apache answers is the readiness probe's business.
void setModules() {
    if (auto enabled = enableBackendModules(); !enabled) {
        logWarn("a2enmod failed", {{"error", enabled.error()}});
    }
    if (auto disabled = disableRefusedModules(); !disabled) {
        logWarn("a2dismod failed", {{"error", disabled.error()}});
    }
}

void restartApache() {
    exec::CheckedRun restarted = systemd::restart("apache2");
    if (!restarted.ok()) {
        logWarn("failed to restart apache2",
                {{"error", *restarted.failure}, {"output", restarted.said()}});
    }
}

// One connection attempt to 127.0.0.1:7080 that gives up after one second.
bool backendAnswers() {
    fs::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7080);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // A non-blocking connect reports EINPROGRESS while the handshake runs; another error is final
    // for this attempt.
    if (errno != EINPROGRESS) return false;
    pollfd p{.fd = fd.get(), .events = POLLOUT, .revents = 0};
    // 0 means the second ran out and -1 an error; both count as no answer.
    if (::poll(&p, 1, 1000) != 1) return false;
    // poll also reports a refused connection as ready, so SO_ERROR decides: 0 means connected,
    // ECONNREFUSED that nothing listens.
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

void configureApacheBackend() {
    logInfo("configuring Apache as Nginx backend on 127.0.0.1:7080");
    if (auto ok = fs::writeFileAtomic(apache::portsConf(), portsConfText, 0644); !ok) {
        logWarn("failed to write apache ports.conf", {{"error", ok.error()}});
    }
    setModules();
    (void)exec::runChecked({"a2dissite", "000-default"}, {.capture = exec::Capture::combined});
    (void)systemd::enable("apache2");
    exec::CheckedRun restarted = systemd::restart("apache2");
    if (!restarted.ok()) {
        logWarn("apache restart failed",
                {{"error", *restarted.failure}, {"output", restarted.said()}});
    }
    logInfo("Apache backend configured on 127.0.0.1:7080");
}

Result<void> ensureApacheBackendReady() {
    struct stat st {};
    if (::stat("/usr/sbin/apache2", &st) != 0) {
        logInfo("installing apache2 for php_handler=apache backend");
        // The install gets a copy of this process's environment plus two entries: the first keeps
        // debconf from asking questions, the second keeps the output untranslated.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.emplace_back("DEBIAN_FRONTEND=noninteractive");
        env.emplace_back("LC_ALL=C");
        exec::RunOptions options{.env = std::move(env), .capture = exec::Capture::combined};
        exec::CheckedRun run = exec::runChecked({"apt-get", "install", "-y", "apache2"}, options);
        if (!run.ok()) {
            return std::unexpected(run.errorAs("apache2 konnte nicht installiert werden"));
        }
    }
    // The vhosts include the guard and the .htaccess rules, nginx's proxy vhosts the secret: all
    // before any is written or tested.
    auto guard = ensureApacheBackendGuard();
    if (!guard) return wrap("apache backend guard", guard.error());
    std::string ports = fs::readFile(apache::portsConf()).value_or("");
    // The first match wins, so a state that fits several branches is handled once: full set-up and
    // the module branch restart Apache themselves and thereby load a changed guard too. A running
    // Apache with nothing changed matches no branch and is left alone.
    if (ports.find("127.0.0.1:7080") == std::string::npos) {
        configureApacheBackend();
    } else if (!backendModulesInPlace()) {
        // Set up with another set of modules by an older version.
        setModules();
        restartApache();
    } else if (*guard && systemd::isActiveOrReloading("apache2")) {
        // A changed guard or .htaccess rules: the vhosts that include them must read them.
        restartApache();
    } else if (!systemd::isActiveOrReloading("apache2")) {
        // A stopped Apache lands here whether or not the guard changed; enable makes it start at
        // boot, the restart starts it now.
        if (exec::CheckedRun enabled = systemd::enable("apache2"); !enabled.ok()) {
            logWarn("failed to enable apache2", {{"error", *enabled.failure}});
        }
        restartApache();
    }
    // The probe follows each branch, even when nothing was changed, so a running Apache that does
    // not listen here is still reported.
    if (wait::until(5000ms, backendAnswers)) return {};
    return fail(
        "Apache-Backend lauscht nicht auf 127.0.0.1:7080 (Nginx+Apache-Modus würde 502 liefern)");
}

Result<void> apacheConfigTest() {
    exec::CheckedRun run = configtest::apache();
    if (!run.ok()) {
        return std::unexpected(run.errorAs("apachectl configtest"));
    }
    return {};
}

}  // namespace tamrel::sites
