#include "agent/agent_main.hpp"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/route_table.hpp"
#include "agent/shutdown_signal.hpp"
#include "agent/startup_tasks.hpp"
#include "core/background/background_threads.hpp"
#include "core/config/config.hpp"
#include "core/config/settings.hpp"
#include "core/http/peer_address.hpp"
#include "core/http/server.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/text/trim_space.hpp"
#include "core/tls/agent_tls.hpp"
#include "core/version.hpp"
#include "firewall/default_rules.hpp"
#include "hostadmin/metrics/cpu_sampler.hpp"
#include "startup/nginx/nginx_vhost_includes.hpp"
#include "startup/certs/snakeoil_pair.hpp"

namespace tamrel {

namespace {

// Log lines go straight to the file descriptor, so nothing is left to flush: ending the process
// without running destructors is safe while connection threads are still alive.
[[noreturn]] void exitNow(int status) {
    std::_Exit(status);
}

// With the server's 15 s, a stop stays inside the service's 30 s stop timeout.
constexpr auto backgroundStopLimit = std::chrono::seconds(10);

// Creates `dir` and its missing parents with mode 0755. Directories that exist keep the owner
// and mode an operator gave them.
Result<void> makeMissingDirectory(const std::filesystem::path& dir) {
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), 0755) == 0) {
            // The umask must not narrow what nginx and the ACME client need to read.
            if (::chmod(made.c_str(), 0755) != 0) {
                return failf("chmod {}: {}", made.string(), std::strerror(errno));
            }
        } else if (errno != EEXIST) {
            return failf("mkdir {}: {}", made.string(), std::strerror(errno));
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return failf("mkdir {}: exists and is not a directory", dir.string());
    }
    return {};
}

// AGENT_TRUSTED_SOURCE for the server's admission: the panel's connections are never refused
// for other clients'. A value that is no address or prefix trusts nobody.
std::string trustedSource() {
    const char* env = config::settingText("AGENT_TRUSTED_SOURCE");
    std::string source(text::trimSpace(env != nullptr ? env : ""));
    if (auto parsed = http::TrustedSource::parse(source); !parsed) {
        logWarn("AGENT_TRUSTED_SOURCE is no address or prefix, no connection is trusted",
                {{"error", parsed.error()}});
        return "";
    }
    return source;
}

void makeStartupDirectories() {
    for (const char* dir : {nginx::htpasswdDir(), nginx::errorDocsDir()}) {
        if (auto ok = makeMissingDirectory(dir); !ok) {
            logWarn("failed to create directory", {{"dir", dir}, {"error", ok.error()}});
        }
    }
    if (auto ok = makeMissingDirectory("/var/lib/tamrel/acme-webroot"); !ok) {
        logWarn("failed to create ACME webroot", {{"error", ok.error()}});
    }
    startup::ensureSnakeoilPair();
}

}  // namespace

int runAgent(int argc, char** argv) {
    // A peer that closes its connection must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // Large blocks (request bodies, answers) come from the system and go back to it when freed;
    // a fixed threshold keeps the allocator from raising it after the first large block and
    // keeping later ones in its arenas.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);

    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--version") {
        std::printf("%.*s\n", static_cast<int>(agentVersion.size()), agentVersion.data());
        return 0;
    }
    if (mode == "nginx-ensure-includes") {
        startup::ensureNginxVhostIncludes();
        return 0;
    }

    // Before the start-up order, so the first figure is there when the first request comes.
    hostadmin::startCPUSampler();

    logInfo("starting tamrel management-agent", {{"version", agentVersion}});
    auto cfg = loadConfig();
    if (!cfg) {
        logError("failed to load configuration", {{"error", cfg.error()}});
        return 1;
    }

    // The port first: a start-up step's outgoing connection could otherwise be given it as its
    // own port, and the listener's bind would then fail now and then. Should the reservation
    // fail, the listener binds again after the start-up and says why it cannot.
    auto reserved = http::reservePort(cfg->agentBindAddr, cfg->agentPort);

    makeStartupDirectories();
    runStartupTasks(*cfg);
    startBackgroundTasks(*cfg);

    auto router = buildRouter(*cfg);
    if (!router) {
        logError("failed to build router", {{"error", router.error()}});
        return 1;
    }

    AgentTlsPaths paths = agentCertificatePair();
    http::TlsFiles pair{paths.certPath, paths.keyPath};
    bool tls = ensureAgentTLS(pair.certPath, pair.keyPath);

    std::string addr = cfg->agentBindAddr + ":" + cfg->agentPort;
    http::ServerOptions options{.host = cfg->agentBindAddr,
                                .port = cfg->agentPort,
                                .limits = cfg->http,
                                .trustedSource = trustedSource(),
                                .token = cfg->agentToken,
                                .localProxyUid = firewall::webServerUid(),
                                .reservedFd = reserved.value_or(-1)};
    if (tls) options.tls = pair;
    http::Server server(**router, options);

    subscribeShutdownSignals();

    std::thread listener([&] {
        std::string_view failure =
            tls ? "HTTPS server error, refusing plaintext fallback" : "HTTP server error";
        // Said before the socket is bound, so a port in use shows this line and then the error.
        logInfo(tls ? "HTTPS agent listening" : "HTTP agent listening (no TLS cert)",
                {{"addr", addr}});
        auto bound = server.bind();
        if (!bound) {
            logError(failure, {{"error", bound.error()}});
            exitNow(1);
        }
        if (auto served = server.serve(); !served) {
            logError(failure, {{"error", served.error()}});
            exitNow(1);
        }
    });
    listener.detach();

    waitForShutdownSignal();
    logInfo("shutdown signal received");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    if (auto stopped = server.shutdown(deadline); !stopped) {
        logError("graceful shutdown failed", {{"error", stopped.error()}});
        exitNow(1);
    }
    // Background work (a prune, a restore) is asked to stop and waited for, within the stop's
    // time: work that misses its stop is named and ends with the process.
    auto left = background::stopAll(std::chrono::steady_clock::now() + backgroundStopLimit);
    if (!left.empty()) {
        std::string names = fmt::format("{}", fmt::join(left, ", "));
        logWarn("background work still running at stop", {{"work", names}});
    }
    logInfo("agent stopped gracefully");
    exitNow(0);
}

}  // namespace tamrel
