/*
 * Sets PowerDNS up again when its main configuration no longer shows the SQLite back end, and then
 * settles the resolver's port conflict.
 */
#include "startup/host/dns_configured.hpp"

#include <sys/stat.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/powerdns/powerdns_paths.hpp"
#include "mailsvc/gateway/local_resolver.hpp"
#include "roles/powerdns_setup.hpp"

namespace tamrel::startup {

void ensureDNSConfigured(const Config& cfg) {
    struct stat st {};
    if (!cfg.hasRole("dns")) return;
    if (::stat(powerdns::configDir(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    auto conf = fs::readFile(powerdns::mainConf());
    // An unreadable file falls through to the repair, as does one without the word "gsqlite3".
    if (conf && conf->find("gsqlite3") != std::string::npos) return;
    logInfo("ensureDNSConfigured: PowerDNS config absent — applying (self-heal)");
    roles::configurePowerDNS();
    mailsvc::fixUnboundPortConflict();
}

}  // namespace tamrel::startup
