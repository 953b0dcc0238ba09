// The DNSSEC switch of a zone against a stand-in for the PowerDNS API on the loopback: what it
// asks the API, which pdnsutil line runs, and how each failure is refused.
#include "certdns/dns/dnssec_switch.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::certdns {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Answers every request with one fixed answer and keeps each request line ("GET /api/…").
class FakeAPI {
  public:
    FakeAPI(int status, std::string body) : status_(status), body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t size = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        ::listen(listener_, 8);
        server_ = std::thread([this] { serve(); });
    }
    ~FakeAPI() {
        ::shutdown(listener_, SHUT_RDWR);
        server_.join();
        ::close(listener_);
    }

    DNSHandler api() const {
        return DNSHandler::make(fmt::format("http://127.0.0.1:{}/", port_), "k");
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(client)) {
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                const std::string line = head.substr(0, head.find(" HTTP/"));
                requests_.push_back(line);
            }
            const std::string answer = fmt::format(
                "HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: "
                "{}\r\nConnection: close\r\n\r\n{}",
                status_, body_.size(), body_);
            (void)::write(client, answer.data(), answer.size());
        }
    }

    int status_;
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread server_;
};

const std::string readZone = "GET /api/v1/servers/localhost/zones/example.test.?rrsets=false";
const std::string notify = "PUT /api/v1/servers/localhost/zones/example.test./notify";

TEST(DNSSECSwitch, RunsPdnsutilOnlyForAChangeAndRefusesByStep) {
    struct Case {
        const char* name;
        bool signedNow;
        bool enable;
        exec::RunResult pdnsutil;
        Calls calls;
        std::vector<std::string> requests;
        int status;  // 0: switched
        std::string error;
    };
    const Args secure = {"/usr/bin/pdnsutil", "secure-zone", "example.test"};
    const Args disable = {"/usr/bin/pdnsutil", "disable-dnssec", "example.test"};
    const exec::RunResult fine{.exitCode = 0};
    const exec::RunResult alreadySecure{.exitCode = 1,
                                        .out = "Zone 'example.test' already secure, remove keys"};
    const exec::RunResult broken{.exitCode = 1, .out = "Error: zone not found\n"};
    const Case cases[] = {
        {"on", false, true, fine, {secure}, {readZone, notify}, 0, ""},
        {"off", true, false, fine, {disable}, {readZone, notify}, 0, ""},
        {"already as asked", true, true, fine, {}, {readZone}, 0, ""},
        {"already secure", false, true, alreadySecure, {secure}, {readZone, notify}, 0, ""},
        {"off refused",
         true,
         false,
         alreadySecure,
         {disable},
         {readZone},
         500,
         "pdnsutil failed: exit status 1 — Zone 'example.test' already secure, remove keys"},
        {"pdnsutil fails",
         false,
         true,
         broken,
         {secure},
         {readZone},
         500,
         "pdnsutil failed: exit status 1 — Error: zone not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAPI fake(200, fmt::format(R"({{"name":"example.test.","dnssec":{}}})", c.signedNow));
        exec::RecordingRunner recorder;
        recorder.answer({"/usr/bin/pdnsutil"}, c.pdnsutil);

        auto switched = switchZoneDNSSEC(fake.api(), "example.test.", c.enable);

        EXPECT_EQ(recorder.calls(), c.calls);
        EXPECT_EQ(fake.requests(), c.requests);
        if (c.status == 0) {
            EXPECT_TRUE(switched) << switched.error().error;
        } else {
            ASSERT_FALSE(switched);
            EXPECT_EQ(switched.error().status, c.status);
            EXPECT_EQ(switched.error().error, c.error);
            EXPECT_EQ(switched.error().message, "DNSSEC operation failed");
        }
    }
}

TEST(DNSSECSwitch, AZoneThePowerDNSAPICannotReadIsABadGatewayWithoutPdnsutil) {
    FakeAPI fake(404, R"({"error":"Could not find domain 'example.test.'"})");
    exec::RecordingRunner recorder;

    auto switched = switchZoneDNSSEC(fake.api(), "example.test.", true);

    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().status, 502);
    EXPECT_EQ(
        switched.error().error,
        R"(PowerDNS get zone failed: HTTP 404: {"error":"Could not find domain 'example.test.'"})");
    EXPECT_EQ(switched.error().message, "Bad Gateway");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::certdns
