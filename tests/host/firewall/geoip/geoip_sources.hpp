#pragma once

// One HTTPS server inside the sandbox that plays every outside source of GeoIP blocking: the
// sources' host names point at it through /etc/hosts, and its certificate is trusted through the
// sandbox's CA bundle, so the agent calls the addresses it has built in. It serves the files
// below `root` by path (the host name plays no part); beside a served path P, the file P.status
// sets the answer's status, P.delay holds seconds to wait before answering, and P.cut makes it
// announce more bytes than it sends and close. Every request's path is appended to the log.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/wait/wait_until.hpp"
#include "firewall/geoip/country_db.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test::geoip {

inline constexpr const char* sourcesRoot = "/srv/geoip-sources";
inline constexpr const char* requestLog = "/srv/geoip-requests.log";
// A custom bot's range document, beside the built-in sources.
inline constexpr const char* customRangesURL = "https://ranges.geoip.test/custom.txt";

inline const std::vector<std::string>& sourceHosts() {
    static const std::vector<std::string> hosts = {
        "www.ipdeny.com",     "developers.google.com", "www.bing.com", "search.developer.apple.com",
        "download.db-ip.com", "ranges.geoip.test"};
    return hosts;
}

inline constexpr const char* serverScript = R"PY(
import http.server, os, ssl, sys, time
root, log, tls = sys.argv[1], sys.argv[2], sys.argv[3]
class Source(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def side(self, f, ext):
        try:
            with open(f + ext) as s: return s.read().strip()
        except OSError: return None
    def do_GET(self):
        path = self.path.split('?')[0]
        with open(log, 'a') as l: l.write(path + '\n')
        f = os.path.join(root, path.lstrip('/'))
        delay = self.side(f, '.delay')
        if delay: time.sleep(float(delay))
        body = b''
        if os.path.isfile(f):
            with open(f, 'rb') as b: body = b.read()
        status = self.side(f, '.status') or ('200' if os.path.isfile(f) else '404')
        cut = self.side(f, '.cut') is not None
        self.send_response(int(status))
        self.send_header('Content-Length', str(len(body) + (1000 if cut else 0)))
        self.end_headers()
        self.wfile.write(body)
        if cut: self.close_connection = True
srv = http.server.ThreadingHTTPServer(('0.0.0.0', 443), Source)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(tls + '/cert.pem', tls + '/key.pem')
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
srv.serve_forever()
)PY";

// Starts the server (once per sandbox) and waits until it answers.
inline void startSources() {
    using namespace std::chrono_literals;
    const std::string tls = "/srv/geoip-sources.tls";
    std::filesystem::create_directories(sourcesRoot);
    std::filesystem::create_directories(tls);
    std::string names;
    for (const std::string& host : sourceHosts()) {
        names += (names.empty() ? "DNS:" : ",DNS:") + host;
        shell(fmt::format("printf '127.0.0.1\\t{}\\n' >> /etc/hosts", host));
    }
    shell(fmt::format(
        "cd {} && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-keyout key.pem -out cert.pem -subj /CN=geoip-sources -addext subjectAltName={} "
        "2>/dev/null && cat cert.pem >> /etc/ssl/certs/ca-certificates.crt",
        tls, names));
    std::ofstream(tls + "/serve.py") << serverScript;
    shell(fmt::format("/usr/bin/python3 {0}/serve.py {1} {2} {0} >/dev/null 2>&1 &", tls,
                      sourcesRoot, requestLog));
    bool up = wait::until(
        30s, [] { return runShell("curl -s -o /dev/null https://www.ipdeny.com/").status == 0; });
    if (!up) throw std::runtime_error("the GeoIP sources never answered");
}

inline std::string sourcePath(const std::string& path) {
    return std::string(sourcesRoot) + path;
}

// Serves `content` at `path` with status 200, dropping any status, delay or cut set before.
inline void serve(const std::string& path, const std::string& content) {
    const std::string file = sourcePath(path);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << content;
    for (const char* ext : {".status", ".delay", ".cut"}) std::filesystem::remove(file + ext);
}

// Makes `path` answer with `status` (its content, if any, as the body).
inline void answerStatus(const std::string& path, int status) {
    const std::string file = sourcePath(path);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file + ".status") << status;
}

inline void answerSlowly(const std::string& path, int seconds) {
    std::ofstream(sourcePath(path) + ".delay") << seconds;
}

inline void answerCut(const std::string& path) {
    std::ofstream(sourcePath(path) + ".cut") << 1;
}

// The paths requested so far, oldest first.
inline std::vector<std::string> requestedPaths() {
    std::vector<std::string> paths;
    std::ifstream in(requestLog);
    for (std::string line; std::getline(in, line);) paths.push_back(line);
    return paths;
}

inline std::string countryPath(const std::string& code, bool ipv6) {
    return ipv6 ? "/ipv6/ipaddresses/aggregated/" + code + "-aggregated.zone"
                : "/ipblocks/data/aggregated/" + code + "-aggregated.zone";
}

// The path of the month's country database on its source.
inline std::string databasePath(firewall::YearMonth month) {
    const std::string url = firewall::countryDatabaseURL(month);
    return url.substr(url.find("/free/"));
}

}  // namespace tamrel::test::geoip
