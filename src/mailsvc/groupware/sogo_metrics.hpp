#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tamrel::mailsvc::groupware {

// How loaded the groupware is, gathered at the moment of the request: SOGo's configuration,
// its busy workers, its sessions, and who is connected to Dovecot. Nothing fails: what cannot
// be read counts as false, 0 or empty.

struct ConnectedClient {
    std::string user;
    long connections = 0;
    std::string proto;
};

struct SOGoPerfMetrics {
    bool installed = false;
    bool healthOK = false;
    bool activeSyncEnabled = false;
    long workersTotal = 0;
    long workersActive = 0;
    long saturationPct = 0;
    long activeSessions = 0;
    long imapConnections = 0;
    long imapUsers = 0;
    std::vector<ConnectedClient> connectedClients;
    std::chrono::system_clock::time_point collectedAt;
};

Json metricsJson(const SOGoPerfMetrics& metrics);

// The first positive "WOWorkersCount = N;" of the configuration; 3 without one.
long parseWOWorkersCount(std::string_view config);
// The configuration mentions ActiveSync settings anywhere, comments included.
bool sogoEASEnabled(std::string_view config);
// Established connections whose local port is `port` in one kernel TCP table's text.
long countEstablishedInTable(std::string_view table, unsigned port);
// The same over "/proc/net/tcp" and "/proc/net/tcp6".
long countEstablishedOnLocalPort(unsigned port);

struct DoveadmWho {
    long connections = 0;
    std::vector<ConnectedClient> clients;
};
// The lines of "doveadm who" after its header: user, connection count, protocol.
DoveadmWho parseDoveadmWho(std::string_view output);

// Collects everything within 12 s (the health request within 4 s of its own).
SOGoPerfMetrics collectSOGoMetrics(std::stop_token stop);

}  // namespace tamrel::mailsvc::groupware
