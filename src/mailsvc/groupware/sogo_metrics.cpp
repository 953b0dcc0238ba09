/*
 * Takes one snapshot of the groupware's load and turns it into JSON. collectSOGoMetrics reads the
 * configuration first and, only if that succeeds, goes on to the kernel's TCP tables, an HTTP
 * probe, a database count and doveadm. The parsers take plain text, and thin wrappers fetch that
 * text and fall back to a neutral value when the fetch fails. One DeadlineStop, made at the start,
 * bounds the probe, the session query and doveadm together, so time spent in one is missing for
 * the next.
 */
#include "mailsvc/groupware/sogo_metrics.hpp"

#include <algorithm>
#include <charconv>

#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/rfc3339.hpp"
#include "core/text/trim_space.hpp"
#include "databases/postgres.hpp"
#include "mailsvc/groupware/deadline_stop.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

// Calls `each` for every line of `text` (without its line feed).
template <class F>
void forEachMetricsLine(std::string_view text, F each) {
    // A final line feed yields no extra empty line, because the loop ends once nothing is left:
    // "a\n\nb\n" gives "a", "" and "b". For a last line without a line feed, substr clamps npos to
    // the end of the text.
    while (!text.empty()) {
        size_t end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Splits at runs of blanks, so column padding makes no empty fields. The fields are views into
// `line` and must not outlive the text behind it.
std::vector<std::string_view> metricsFields(std::string_view line) {
    std::vector<std::string_view> fields;
    constexpr std::string_view space = " \t\r";
    for (;;) {
        size_t start = line.find_first_not_of(space);
        if (start == std::string_view::npos) return fields;
        line.remove_prefix(start);
        // The last field has no blank after it; without the minimum, npos would go to
        // remove_prefix, which must not exceed the view's length.
        size_t end = std::min(line.find_first_of(space), line.size());
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

// Succeeds only when the whole text is one number that fits T. "12;" fails although `out` may
// already hold 12, so callers use `out` only after true.
template <class T>
bool parseNumber(std::string_view text, T& out, int base = 10) {
    if (text.empty() || text.front() == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// An answer such as 404 still shows a responding daemon, so only a status from 500 up, or no
// answer at all, counts as unhealthy.
bool sogodHealthy(std::stop_token stop) {
    auto answer = fetchBody(
        sogoFrontPageURL(), 0,
        {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4), .stop = stop});
    return answer && answer->status < 500;
}

long sogoActiveSessions(std::stop_token stop) {
    if (!exec::lookPath("sogo-tool")) return 0;
    auto out =
        databases::runPGSuperuser(stop, "sogo", "SELECT count(*) FROM sogo_sessions_folder;");
    long count = 0;
    if (!out || !parseNumber(text::trimSpace(*out), count)) return 0;
    return count;
}

DoveadmWho doveadmWho(const DeadlineStop& bound) {
    if (!exec::lookPath("doveadm")) return {};
    auto run =
        exec::runChecked({"doveadm", "who"}, {.deadline = bound.deadline(), .stop = bound.token()});
    if (!run.ok()) return {};
    return parseDoveadmWho(run.result.out);
}

// For times since 1970, 1.5 s gives 1500000000 ns, hence tv_sec 1 and tv_nsec 500000000.
struct timespec timespecOf(std::chrono::system_clock::time_point time) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return {.tv_sec = static_cast<time_t>(nanos / 1'000'000'000),
            .tv_nsec = static_cast<long>(nanos % 1'000'000'000)};
}

}  // namespace

// Traced for "WOWorkersCount = 5;": the part after "=" is trimmed to "5;", loses its semicolon and
// parses as 5. Zero, negative or unreadable values do not end the search; a later line may still
// supply the count.
long parseWOWorkersCount(std::string_view config) {
    long found = 3;
    bool done = false;
    forEachMetricsLine(config, [&](std::string_view line) {
        // forEachMetricsLine cannot be stopped early, so this flag keeps later lines from
        // replacing the first match.
        if (done) return;
        line = text::trimSpace(line);
        if (!line.starts_with("WOWorkersCount")) return;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view value = text::trimSpace(line.substr(eq + 1));
        if (value.ends_with(';')) value.remove_suffix(1);
        long n = 0;
        if (parseNumber(text::trimSpace(value), n) && n > 0) {
            found = n;
            done = true;
        }
    });
    return found;
}

bool sogoEASEnabled(std::string_view config) {
    return config.find("SOGoMaximumSyncInterval") != std::string_view::npos ||
           config.find("SOGoEASSearchInGlobalAddressBookEnabled") != std::string_view::npos ||
           config.find("ActiveSync = YES") != std::string_view::npos;
}

// In these tables field 1 is the local address with its port in hexadecimal and field 3 the
// connection state. For port 20000 a line with "0100007F:4E20" and state "01" counts, since 0x4E20
// is 20000.
long countEstablishedInTable(std::string_view table, unsigned port) {
    long count = 0;
    bool header = true;
    forEachMetricsLine(table, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        std::vector<std::string_view> fields = metricsFields(line);
        // "01" is the kernel's code for an established connection; the listening socket itself has
        // "0A" and is left out.
        if (fields.size() < 4 || fields[3] != "01") return;
        size_t colon = fields[1].find(':');
        std::uint32_t local = 0;
        if (colon != std::string_view::npos &&
            parseNumber(fields[1].substr(colon + 1), local, 16) && local == port) {
            ++count;
        }
    });
    return count;
}

// A loopback connection is listed once for each end, but only the server's end has `port` as its
// local port, so it counts once.
long countEstablishedOnLocalPort(unsigned port) {
    long count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (auto text = fs::readFile(table)) count += countEstablishedInTable(*text, port);
    }
    return count;
}

DoveadmWho parseDoveadmWho(std::string_view output) {
    DoveadmWho who;
    forEachMetricsLine(output, [&](std::string_view line) {
        line = text::trimSpace(line);
        if (line.empty() || line.starts_with("username")) return;
        std::vector<std::string_view> fields = metricsFields(line);
        long connections = 0;
        // A line that does not fit is dropped whole and adds nothing to the total.
        if (fields.size() < 3 || !parseNumber(fields[1], connections)) return;
        who.clients.push_back({.user = std::string(fields[0]),
                               .connections = connections,
                               .proto = std::string(fields[2])});
        who.connections += connections;
    });
    return who;
}

Json metricsJson(const SOGoPerfMetrics& m) {
    // Created as an array so that an empty client list is written as [] and not as null.
    Json clients = Json::array();
    for (const ConnectedClient& c : m.connectedClients) {
        clients.push_back({{"user", c.user}, {"connections", c.connections}, {"proto", c.proto}});
    }
    return {{"installed", m.installed},
            {"health_ok", m.healthOK},
            {"activesync_enabled", m.activeSyncEnabled},
            {"workers_total", m.workersTotal},
            {"workers_active", m.workersActive},
            {"saturation_pct", m.saturationPct},
            {"active_sessions", m.activeSessions},
            {"imap_connections", m.imapConnections},
            {"imap_users", m.imapUsers},
            {"connected_clients", std::move(clients)},
            {"collected_at", text::rfc3339Utc(timespecOf(m.collectedAt))}};
}

SOGoPerfMetrics collectSOGoMetrics(std::stop_token stop) {
    const DeadlineStop bound(stop, std::chrono::seconds(12));
    SOGoPerfMetrics m{.collectedAt = std::chrono::system_clock::now()};
    auto config = fs::readFile(sogoConfPath());
    // Without a readable configuration the other sources are not asked, and only collectedAt
    // differs from the defaults.
    if (!config) return m;
    m.installed = true;
    m.workersTotal = parseWOWorkersCount(*config);
    m.activeSyncEnabled = sogoEASEnabled(*config);
    m.workersActive = countEstablishedOnLocalPort(sogoPort);
    // Integer division rounds down: 2 busy of 3 gives 66. More connections than workers, say 5 of
    // 3, would give 166 and is capped at 100.
    if (m.workersTotal > 0)
        m.saturationPct = std::min(100L, m.workersActive * 100 / m.workersTotal);
    m.healthOK = sogodHealthy(bound.token());
    m.activeSessions = sogoActiveSessions(bound.token());
    DoveadmWho who = doveadmWho(bound);
    m.imapConnections = who.connections;
    // Counts doveadm's accepted lines of whatever protocol, and has to be read before the list is
    // moved out below.
    m.imapUsers = static_cast<long>(who.clients.size());
    m.connectedClients = std::move(who.clients);
    return m;
}

}  // namespace tamrel::mailsvc::groupware
