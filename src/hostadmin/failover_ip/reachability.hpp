#pragma once

#include <array>
#include <chrono>
#include <stop_token>

#include "hostadmin/failover_ip/failover_address.hpp"

namespace tamrel::hostadmin {

// The TCP ports probed, in this order.
inline constexpr std::array<int, 10> reachabilityProbePorts = {80,  443, 22,  25,   21,
                                                               587, 993, 995, 3306, 8443};

// How long one TCP connection attempt may take.
inline constexpr std::chrono::milliseconds probeConnectLimit{1200};

// Whether a host still answers for the address: some probe port accepts a TCP connection or
// refuses it (a refusal, too, is an answer), tried port by port; when none decides, ping with
// three echo requests waiting at most a second each. Time-outs and unreachable networks are no
// answer. Changes nothing; lasts about 15 s for an address that stays silent.
bool addrReachable(const FailoverAddress& address, std::stop_token stop);

// ping -4 or -6, "-c 3 -W 1": true on exit status 0, false when it fails or cannot start.
bool pingReachable(const FailoverAddress& address, std::stop_token stop);

}  // namespace tamrel::hostadmin
