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

constexpr const char* serverScript =
    "import http.server, ssl, sys\n"
    "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
    "    def log_message(self, *a): pass\n"
    "srv = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])),\n"
    "    lambda *a: Quiet(*a, directory=sys.argv[2]))\n"
    "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "ctx.load_cert_chain(sys.argv[3] + '/cert.pem', sys.argv[3] + '/key.pem')\n"
    "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
    "srv.serve_forever()\n";

}  // namespace

std::string serveHttpsOrigin(const std::string& dir) {
    using namespace std::chrono_literals;
    // The key and the script live beside the served tree, never in it.
    std::string keys = dir + ".tls";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(keys);
    shell(fmt::format(
        "cd {} && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-keyout key.pem -out cert.pem -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "2>/dev/null && cat cert.pem >> /etc/ssl/certs/ca-certificates.crt",
        keys));
    std::ofstream(keys + "/serve.py") << serverScript;
    int port = freePort();
    shell(fmt::format("/usr/bin/python3 {0}/serve.py {1} {2} {0} >/dev/null 2>&1 &", keys, port,
                      dir));
    std::string origin = fmt::format("https://127.0.0.1:{}", port);
    bool up = wait::until(
        30s, [&] { return runShell(fmt::format("curl -s -o /dev/null {}/", origin)).status == 0; });
    if (!up) throw std::runtime_error("the HTTPS origin on " + origin + " never answered");
    return origin;
}

}  // namespace tamrel::test
