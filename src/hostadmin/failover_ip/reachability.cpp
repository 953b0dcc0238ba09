/*
 * Finds out whether some host still answers for an address. addrReachable walks the port list and
 * hands each port to probePort, which sorts one connection attempt into connected, refused or
 * silent; the first answer that is not silent ends the walk. If all ports stay silent,
 * pingReachable has the last word through the ping tool. Nothing is kept between calls.
 */
#include "hostadmin/failover_ip/reachability.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/exec/checked_run.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::hostadmin {

namespace {

enum class ProbeAnswer { connected, refused, silent };

// One non-blocking connection attempt, bounded by probeConnectLimit.
ProbeAnswer probePort(const FailoverAddress& address, int port) {
    // Room for either family. Zeroed, so the IPv6 scope and flow fields that are not set below
    // stay 0.
    sockaddr_storage target{};
    socklen_t length = 0;
    if (address.ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, address.canonical.c_str(), &in->sin_addr) != 1) {
            return ProbeAnswer::silent;
        }
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET6, address.canonical.c_str(), &in6->sin6_addr) != 1) {
            return ProbeAnswer::silent;
        }
        length = sizeof(sockaddr_in6);
    }
    fs::UniqueFd sock(::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) return ProbeAnswer::silent;
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&target), length) == 0) {
        return ProbeAnswer::connected;
    }
    if (errno == ECONNREFUSED) return ProbeAnswer::refused;
    if (errno != EINPROGRESS) return ProbeAnswer::silent;
    // The attempt is under way; the socket turns writable once it has succeeded or failed.
    pollfd waiting{.fd = sock.get(), .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(probeConnectLimit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ProbeAnswer::silent;
    // Writable does not mean connected, so SO_ERROR tells how the attempt ended: 0 for success,
    // ECONNREFUSED for a refusal.
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
        return ProbeAnswer::silent;
    }
    if (error == 0) return ProbeAnswer::connected;
    return error == ECONNREFUSED ? ProbeAnswer::refused : ProbeAnswer::silent;
}

}  // namespace

bool pingReachable(const FailoverAddress& address, std::stop_token stop) {
    exec::CheckedRun ran = exec::runChecked(
        {"ping", address.ipv4 ? "-4" : "-6", "-c", "3", "-W", "1", address.canonical},
        {.capture = exec::Capture::none,
         .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30),
         .stop = std::move(stop)});
    return ran.ok();
}

// With all ten ports silent the probes take up to 10 x 1.2 s = 12 s, and ping adds about 3 s. A
// stop request is looked at between ports and gives false, just like silence, so a caller that
// must tell the two apart has to ask its own token.
bool addrReachable(const FailoverAddress& address, std::stop_token stop) {
    for (int port : reachabilityProbePorts) {
        if (stop.stop_requested()) return false;
        if (probePort(address, port) != ProbeAnswer::silent) return true;
    }
    return pingReachable(address, std::move(stop));
}

}  // namespace tamrel::hostadmin
