/*
 * Writes the unbound drop-in and Rspamd's resolver options as a pair that must agree on one port.
 * The port is 53 unless pdns is active, and taking 53 means switching off systemd-resolved's stub
 * before unbound starts. The second function handles PowerDNS needing port 53 later: unbound gives
 * the port up first, and pdns restarts last.
 */
#include "mailsvc/gateway/local_resolver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/make_dirs.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/gateway/gateway_texts.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr fs::WriteOptions resolverFile{.mode = 0644};

}  // namespace

// Rspamd is not reloaded here; configureMailGateway reloads or restarts it once this has returned.
void configureLocalResolver() {
    int port = 53;
    if (systemd::isActiveOrReloading("pdns")) {
        logInfo("pdns is active — binding unbound to port 5353 to avoid conflict");
        port = 5353;
    } else {
        (void)fs::makeDirs(resolvedDropInDir, 0755);
        (void)fs::writeFile(resolvedNoStub, resolvedNoStubText(), resolverFile);
        (void)systemd::restart("systemd-resolved");
    }
    (void)fs::makeDirs(unboundDropInDir, 0755);
    ::unlink(legacyUnboundDropIn);
    (void)fs::writeFile(unboundDropIn, unboundDropInText(port), resolverFile);
    (void)systemd::enableNow("unbound");
    (void)fs::writeFile(rspamdOptionsInc, rspamdResolverText(port), resolverFile);
}

// The order matters: unbound must let go of port 53 before pdns tries to bind it.
void fixUnboundPortConflict() {
    struct stat st {};
    if (::stat(unboundDropInDir, &st) == 0 && S_ISDIR(st.st_mode)) {
        (void)fs::writeFile(unboundDropIn, unboundDropInText5353(), resolverFile);
        (void)systemd::restart("unbound");
        logInfo("unbound forced to port 5353");
    }
    (void)fs::writeFile(rspamdOptionsInc, rspamdResolverText5353(), resolverFile);
    (void)systemd::reload("rspamd");
    (void)systemd::restart("pdns");
    logInfo("pdns restarted after unbound port fix");
}

}  // namespace tamrel::mailsvc
