/*
 * Sets up PowerDNS with an SQLite database and an HTTP API on the local host. configurePowerDNS
 * leads: it frees port 53, gathers the listening addresses, finds or makes the API key, creates
 * the database, writes pdns.conf, records the API access in the agent's environment and restarts
 * the service. The address functions split into those that run a command and those that only read
 * its output. A failed write of pdns.conf ends the setup before the service is started.
 */
#include "roles/powerdns_setup.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"
#include "core/powerdns/powerdns_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/gateway/gateway_texts.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "roles/agent_env.hpp"

namespace tamrel::roles {

namespace {

constexpr const char* pdnsDataDir = "/var/lib/powerdns";
constexpr const char* pdnsDatabase = "/var/lib/powerdns/pdns.sqlite3";
// Tried in this order; the first path that exists is used.
constexpr const char* pdnsSchemaFiles[] = {
    "/usr/share/doc/pdns-backend-sqlite3/schema.sqlite3.sql",
    "/usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql",
};
// The port must stay the same as webserver-port in pdnsConfText.
constexpr const char* pdnsApiUrl = "http://localhost:8081";
constexpr const char* ipv4Fallback = "127.0.0.1";

// Standard output of a query, or nothing when it fails.
std::optional<std::string> queryOutput(std::vector<std::string> argv) {
    exec::CheckedRun run = exec::runChecked(std::move(argv));
    if (!run.ok()) return std::nullopt;
    return std::string(run.output());
}

// The resolver's own listener on port 53 goes, so PowerDNS can take the port.
void freePort53() {
    (void)fs::makeDirs(mailsvc::resolvedDropInDir, 0755);
    (void)fs::writeFile(mailsvc::resolvedNoStub, mailsvc::resolvedNoStubText(), {.mode = 0644});
    (void)systemd::restart("systemd-resolved");
}

std::string localAddressList() {
    std::string ipv4 = getPublicIPv4();
    const std::string ipv6 = getPublicIPv6();
    // The second source for the address: the kernel is asked which source address it would use for
    // an outside destination, and no packet is sent for that.
    if (ipv4.empty()) {
        if (auto route = queryOutput({"ip", "route", "get", "1.1.1.1"})) {
            ipv4 = routeSourceOf(*route);
        }
    }
    if (ipv4.empty()) {
        logWarn("could not detect public IP for PowerDNS, falling back to 127.0.0.1");
        ipv4 = ipv4Fallback;
    }
    // IPv4 comes first, in the comma-separated form local-address takes. IPv6 has no fallback and
    // is simply left out when none is found.
    return ipv6.empty() ? ipv4 : ipv4 + ", " + ipv6;
}

// The database from the back end's schema, unless one exists (even an empty one).
void createDatabaseOnce() {
    (void)::mkdir(pdnsDataDir, 0755);
    struct stat st {};
    // lstat does not follow links, so even a symbolic link to a missing file counts as an existing
    // database and is left alone.
    if (::lstat(pdnsDatabase, &st) == 0) return;
    for (const char* schemaFile : pdnsSchemaFiles) {
        if (!fs::fileExists(schemaFile)) continue;
        auto schema = fs::readFile(schemaFile);
        if (!schema) {
            logWarn("failed to create PowerDNS SQLite DB", {{"error", schema.error()}});
            return;
        }
        // sqlite3 creates the database file itself and reads the schema from its standard input.
        exec::CheckedRun loaded = exec::runChecked(
            {"sqlite3", pdnsDatabase}, {.input = *schema, .capture = exec::Capture::combined});
        if (!loaded.ok()) {
            logWarn("failed to create PowerDNS SQLite DB", {{"error", loaded.error()}});
        } else {
            logInfo("PowerDNS SQLite database created");
        }
        // The first schema file found settles the matter, loaded or not; the second path is only
        // for hosts without the first.
        return;
    }
}

}  // namespace

std::string firstIPv4Of(std::string_view hostnameOutput) {
    for (std::string_view word : text::splitFields(hostnameOutput, " \t\r\n")) {
        // "hostname -I" prints both address families in one line; a colon marks a word as IPv6.
        if (word.find(':') == std::string_view::npos) return std::string(word);
    }
    return "";
}

std::string firstGlobalIPv6Of(std::string_view ipOutput) {
    for (std::string_view line : text::splitOn(ipOutput, '\n')) {
        line = text::trimSpace(line);
        if (!line.starts_with("inet6 ")) continue;
        std::vector<std::string_view> fields = text::splitFields(line);
        if (fields.size() < 2) continue;
        // Cuts the prefix length, such as "/64"; without a slash the whole field is taken.
        std::string_view address = fields[1].substr(0, fields[1].find('/'));
        // A link-local address ends the search with an empty result; later lines are not tried.
        if (address.starts_with("fe80")) return "";
        return std::string(address);
    }
    return "";
}

std::string routeSourceOf(std::string_view routeOutput) {
    size_t at = routeOutput.find("src ");
    if (at == std::string_view::npos) return "";
    // The 4 skips "src " itself, so the first field after it is the address; anything behind that,
    // such as "uid 0", is ignored.
    std::vector<std::string_view> after = text::splitFields(routeOutput.substr(at + 4), " \t\r\n");
    return after.empty() ? "" : std::string(after.front());
}

std::string getPublicIPv4() {
    auto out = queryOutput({"hostname", "-I"});
    return out ? firstIPv4Of(*out) : "";
}

std::string getPublicIPv6() {
    auto out = queryOutput({"ip", "-6", "addr", "show", "scope", "global"});
    return out ? firstGlobalIPv6Of(*out) : "";
}

// Web server and API listen on loopback only, while the DNS service itself listens on
// localAddresses at port 53.
std::string pdnsConfText(std::string_view apiKey, std::string_view localAddresses) {
    return fmt::format(
        "launch=gsqlite3\n"
        "gsqlite3-database={}\n"
        "gsqlite3-dnssec=yes\n"
        "webserver=yes\n"
        "webserver-address=127.0.0.1\n"
        "webserver-port=8081\n"
        "webserver-allow-from=127.0.0.1\n"
        "api=yes\n"
        "api-key={}\n"
        "local-address={}\n"
        "local-port=53\n"
        "primary=yes\n",
        pdnsDatabase, apiKey, localAddresses);
}

void configurePowerDNS() {
    logInfo("configuring PowerDNS");
    freePort53();
    const std::string localAddresses = localAddressList();

    // A key already stored is used again, so a repeated setup does not lock out whoever holds it.
    std::string apiKey = readAgentEnvKey("PDNS_API_KEY");
    if (apiKey.empty()) apiKey = text::randomHex(16);

    // The database is created before the chown below, which hands the directory and the new file
    // to the pdns user; the server needs to write there.
    createDatabaseOnce();
    (void)exec::runChecked({"chown", "-R", "pdns:pdns", pdnsDataDir},
                           {.capture = exec::Capture::combined});

    // The file holds the key: it is made 0640 root:pdns before it takes the path, so it is never
    // readable by others with the key in it.
    const std::optional<gid_t> pdnsGroup = host::groupId("pdns");
    if (auto written = fs::writeFile(powerdns::mainConf(), pdnsConfText(apiKey, localAddresses),
                                     {.mode = 0640, .owner = 0, .group = pdnsGroup});
        !written) {
        logError("failed to write pdns.conf", {{"error", written.error()}});
        return;
    }
    // An unknown group does not stop the setup: the file is already written, and only the warning
    // tells of it.
    if (!pdnsGroup) {
        logWarn("failed to chown pdns.conf",
                {{"error", "chown root:pdns /etc/powerdns/pdns.conf: unknown group pdns"},
                 {"output", ""}});
    }

    // Stored only once pdns.conf holds the key, so a failed write leaves the stored key as it was.
    updateAgentEnvKey("PDNS_API_KEY", apiKey);
    // Of the two service calls below, enableNow leaves a running server as it is; the restart is
    // what makes it read the new configuration.
    updateAgentEnvKey("PDNS_API_URL", pdnsApiUrl);
    (void)systemd::enableNow("pdns");
    (void)systemd::restart("pdns");
    // The log says that a key is set, not which one.
    logInfo("PowerDNS configured", {{"local_address", localAddresses}, {"api_key_set", true}});
}

}  // namespace tamrel::roles
