// Out of file descriptors, the server keeps serving the connections it has, closes new ones at
// once instead of leaving them hanging in the backlog, and serves new ones again as soon as
// descriptors are free.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "test_server.hpp"

namespace tamrel::test {
namespace {

constexpr std::string_view healthRequest = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

bool connectTo(int fd, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// True when the server closes `fd` without sending anything (waiting 30 s at most).
bool closedWithoutAnswer(int fd) {
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(HttpDescriptorLimit, NewConnectionsAreClosedAndServedAgainOnceDescriptorsFree) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    TestServer t;
    ASSERT_TRUE(t.start());
    RawClient held(t.port());
    ASSERT_TRUE(held.send(healthRequest));
    ASSERT_NE(held.readUntil("\"OK\"}").find("200 OK"), std::string::npos);

    // Sockets made while descriptors remain, connected once none are left.
    std::vector<fs::UniqueFd> late;
    for (int i = 0; i < 3; ++i) late.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::vector<fs::UniqueFd> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.emplace_back(fd);
    ASSERT_EQ(errno, EMFILE);

    for (auto& fd : late) {
        // The backlog takes the connection; the server has no descriptor for it and closes it.
        ASSERT_TRUE(connectTo(fd.get(), t.port()));
        ::send(fd.get(), healthRequest.data(), healthRequest.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(closedWithoutAnswer(fd.get()));
    }
    // The connection it had still answers.
    ASSERT_TRUE(held.send(healthRequest));
    EXPECT_NE(held.readUntil("\"OK\"}HTTP/1.1 200 OK").find("\"OK\"}HTTP/1.1 200 OK"),
              std::string::npos);

    filler.clear();
    RawClient fresh(t.port());
    ASSERT_TRUE(fresh.send(healthRequest));
    EXPECT_NE(fresh.readUntil("\"OK\"}").find("200 OK"), std::string::npos);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

}  // namespace
}  // namespace tamrel::test
