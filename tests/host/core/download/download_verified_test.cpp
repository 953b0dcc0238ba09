// The verified download against a small HTTP server on loopback that answers each path with fixed
// bytes: good bodies, a 404, redirects and a connection cut in the middle of the body.
#include "core/download/download_verified.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/download/fetch_body.hpp"
#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/sha256_hex.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::ownerOf;
using tamrel::test::sha256Hex;
using tamrel::test::TempDir;

// Answers every connection with the raw bytes stored for the request's path, then closes it.
class LoopbackServer {
  public:
    explicit LoopbackServer(std::map<std::string, std::string> answers)
        : answers_(std::move(answers)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listenFd_, 16) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "loopback server cannot listen";
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        ::shutdown(listenFd_, SHUT_RDWR);  // wakes the blocked accept
        if (thread_.joinable()) thread_.join();
        ::close(listenFd_);
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    void serve() {
        for (;;) {
            int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            size_t start = request.find(' ') + 1;
            std::string path = request.substr(start, request.find(' ', start) - start);
            auto it = answers_.find(path);
            std::string answer = it != answers_.end() ? it->second
                                                      : "HTTP/1.1 500 No Such Case\r\n"
                                                        "Content-Length: 0\r\n\r\n";
            for (size_t sent = 0; sent < answer.size();) {
                ssize_t n = ::send(conn, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(conn);
        }
    }

    std::map<std::string, std::string> answers_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

std::string ok(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       body.size(), body);
}

std::string redirect(std::string_view location) {
    return fmt::format(
        "HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        location);
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Larger than curl's buffer, so the body arrives in many chunks.
const std::string toolBody = [] {
    std::string body;
    for (int i = 0; body.size() < 300 * 1024; ++i) body += fmt::format("line {} of the tool\n", i);
    return body;
}();

class DownloadVerifiedTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Only loopback exists here; a proxy from the environment would only get in the way.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
    }

    LoopbackServer server_{{
        {"/tool", ok(toolBody)},
        {"/empty", ok("")},
        {"/moved", redirect("/tool")},
        {"/missing",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
         "not found"},
        {"/cut", fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", toolBody.size(),
                             toolBody.substr(0, toolBody.size() / 2))},
        {"/to-file", redirect("file:///etc/hostname")},
    }};
    const std::string toolSha = sha256Hex(toolBody);
};

TEST_F(DownloadVerifiedTest, InstallsAVerifiedFile) {
    TempDir dir;
    std::string fresh = dir / "wp";
    ASSERT_TRUE(downloadVerified(server_.url("/tool"), fresh, toolSha, 0750));
    EXPECT_EQ(fileText(fresh), toolBody);
    EXPECT_EQ(modeOf(fresh), 0750u);

    // A replaced file keeps its mode and owner; redirects are followed.
    std::string old = dir.write("imapsync", "old version\n");
    ASSERT_EQ(::chmod(old.c_str(), 0700), 0);
    ASSERT_EQ(::chown(old.c_str(), 4321, 4321), 0);
    ASSERT_TRUE(downloadVerified(server_.url("/moved"), old, toolSha, 0755));
    EXPECT_EQ(fileText(old), toolBody);
    EXPECT_EQ(modeOf(old), 0700u);
    EXPECT_EQ(ownerOf(old), 4321u);

    ASSERT_TRUE(downloadVerified(server_.url("/empty"), dir / "empty", sha256Hex(""), 0644));
    EXPECT_EQ(fileText(dir / "empty"), "");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "imapsync", "wp"}));
}

TEST_F(DownloadVerifiedTest, FailuresLeaveThePreviousFileAndNoTemporaryFile) {
    std::string upper = toolSha;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string wrong(64, '0');
    struct Case {
        std::string url;
        std::string digest;
        std::string wantPrefix;  // the whole text unless it ends in ": "
    };
    TempDir dir;
    std::string dest = dir.write("wp", "old version\n");
    ASSERT_EQ(::chmod(dest.c_str(), 0755), 0);
    const Case cases[] = {
        {server_.url("/tool"), wrong,
         fmt::format("sha256 mismatch for {}: got {}, want {}", server_.url("/tool"), toolSha,
                     wrong)},
        {server_.url("/tool"), upper,
         fmt::format("sha256 mismatch for {}: got {}, want {}", server_.url("/tool"), toolSha,
                     upper)},
        {server_.url("/missing"), toolSha,
         fmt::format("http get {}: status 404 Not Found", server_.url("/missing"))},
        {server_.url("/cut"), toolSha, "write " + dest + ": "},
        {server_.url("/to-file"), toolSha, "http get " + server_.url("/to-file") + ": "},
        {"file:///etc/hostname", toolSha, "http get file:///etc/hostname: "},
        {"http://[::1", toolSha, "build request http://[::1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.digest);
        auto result = downloadVerified(c.url, dest, c.digest, 0644);
        ASSERT_FALSE(result);
        if (c.wantPrefix.ends_with(": ")) {
            EXPECT_TRUE(result.error().text().starts_with(c.wantPrefix)) << result.error().text();
        } else {
            EXPECT_EQ(result.error().text(), c.wantPrefix);
        }
        EXPECT_EQ(fileText(dest), "old version\n");
        EXPECT_EQ(modeOf(dest), 0755u);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"wp"});
    }
}

// An HTTPS origin trusted by the system's roots that answers "/down" with a redirect to
// `plainTarget`, "/same" with one to its own "/body", and "/body" with "secure body".
std::string serveRedirectingHttps(const std::string& plainTarget) {
    using namespace std::chrono_literals;
    const std::string dir = "/run/https-redirects";
    test::shell(fmt::format(
        "mkdir -p {0} && cd {0} && openssl req -x509 -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -days 2 -keyout key.pem -out cert.pem -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 2>/dev/null && "
        "cat cert.pem >> /etc/ssl/certs/ca-certificates.crt",
        dir));
    std::ofstream(dir + "/serve.py") << R"(import http.server, ssl, sys
class Redirects(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/body':
            self.send_response(200); self.send_header('Content-Length', '11'); self.end_headers()
            self.wfile.write(b'secure body'); return
        self.send_response(302)
        self.send_header('Location', sys.argv[2] if self.path == '/down' else '/body')
        self.send_header('Content-Length', '0'); self.end_headers()
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Redirects)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[3] + '/cert.pem', sys.argv[3] + '/key.pem')
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
srv.serve_forever()
)";
    const int port = test::freePort();
    test::shell(fmt::format("/usr/bin/python3 {0}/serve.py {1} {2} {0} >/dev/null 2>&1 &", dir,
                            port, plainTarget));
    const std::string origin = fmt::format("https://127.0.0.1:{}", port);
    EXPECT_TRUE(wait::until(30s, [&] {
        return test::runShell("curl -sf -o /dev/null " + origin + "/body").status == 0;
    }));
    return origin;
}

TEST_F(DownloadVerifiedTest, RedirectsNeverLeaveHttps) {
    const std::string origin = serveRedirectingHttps(server_.url("/tool"));
    auto plain = fetchBody(origin + "/down", 1024);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(),
              fmt::format("http get {}/down: redirect from https to {} refused", origin,
                          server_.url("/tool")));
    auto secure = fetchBody(origin + "/same", 1024);
    ASSERT_TRUE(secure) << secure.error().text();
    EXPECT_EQ(secure->body, "secure body");

    // Digest-checked downloads hold to the same rule.
    TempDir dir;
    std::string dest = dir / "wp";
    auto result = downloadVerified(origin + "/down", dest, toolSha, 0755);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().ends_with("redirect from https to " + server_.url("/tool") +
                                                " refused"))
        << result.error().text();
    EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(DownloadVerifiedTest, DestinationInAMissingDirectory) {
    TempDir dir;
    std::string dest = dir / "no-such-dir/wp";
    auto result = downloadVerified(server_.url("/tool"), dest, toolSha, 0755);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "open " + dest + ": No such file or directory");
    EXPECT_TRUE(errorIs(result.error(), ErrorCode::notFound));
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

}  // namespace
}  // namespace tamrel
