/*
 * Stands up a short-lived HTTPS server for a test. The address and host name are made to resolve
 * inside the sandbox first, then a certificate naming both is created and added to the CA bundle,
 * and last a small Python script is started in the background with that certificate. The final
 * probe goes through name, trust and port together, so the origin is returned only after a full
 * request has worked.
 */
#include "support/https_origin.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

namespace {

// Takes port, served directory, key directory and listening address as arguments 1 to 4. The
// ".redirect" file is looked for before the normal lookup, so it wins even where a file exists at
// the requested path itself.
constexpr const char* serverScript =
    "import http.server, os, ssl, sys\n"
    "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
    "    def log_message(self, *a): pass\n"
    "    def do_GET(self):\n"
    "        moved = self.translate_path(self.path) + '.redirect'\n"
    "        if os.path.isfile(moved):\n"
    "            self.send_response(302)\n"
    "            self.send_header('Location', open(moved).read().strip())\n"
    "            self.send_header('Content-Length', '0')\n"
    "            self.end_headers()\n"
    "            return\n"
    "        super().do_GET()\n"
    "srv = http.server.ThreadingHTTPServer((sys.argv[4], int(sys.argv[1])),\n"
    "    lambda *a: Quiet(*a, directory=sys.argv[2]))\n"
    "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "ctx.load_cert_chain(sys.argv[3] + '/cert.pem', sys.argv[3] + '/key.pem')\n"
    "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
    "srv.serve_forever()\n";

}  // namespace

std::string serveHttpsOrigin(const std::string& dir, const HttpsOriginAddress& where) {
    using namespace std::chrono_literals;
    const std::string host = where.name.empty() ? where.address : where.name;
    std::string names = "IP:" + where.address;
    if (!where.name.empty()) {
        names += ",DNS:" + where.name;
        shell(fmt::format("echo '{} {}' >> /etc/hosts", where.address, where.name));
    }
    if (!where.address.starts_with("127.")) {
        shell(fmt::format("ip addr show dev lo | grep -q ' {0}/' || ip addr add {0}/32 dev lo",
                          where.address));
    }
    // The key and the script live beside the served tree, never in it.
    std::string keys = dir + ".tls";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(keys);
    shell(fmt::format(
        "cd {0} && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-keyout key.pem -out cert.pem -subj /CN={1} -addext subjectAltName={2} "
        "2>/dev/null && cat cert.pem >> /etc/ssl/certs/ca-certificates.crt",
        keys, host, names));
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python reads it.
    std::ofstream(keys + "/serve.py") << serverScript;
    int port = where.port != 0 ? where.port : freePort();
    shell(fmt::format("/usr/bin/python3 {0}/serve.py {1} {2} {0} {3} >/dev/null 2>&1 &", keys, port,
                      dir, where.address));
    std::string origin = fmt::format("https://{}:{}", host, port);
    // No -f: a 404 counts as an answer too. No -k either, so the wait also needs the certificate
    // to be trusted.
    bool up = wait::until(
        30s, [&] { return runShell(fmt::format("curl -s -o /dev/null {}/", origin)).status == 0; });
    if (!up) throw std::runtime_error("the HTTPS origin on " + origin + " never answered");
    return origin;
}

}  // namespace tamrel::test
