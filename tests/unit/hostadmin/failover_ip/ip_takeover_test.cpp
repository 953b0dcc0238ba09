#include "hostadmin/failover_ip/ip_takeover.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::hostadmin {
namespace {

// A caller that goes away while the added address is being checked must not leave it on the
// interface: the removal that undoes the add still runs. Real processes stand in for ip and
// ping (the recording runner does not see a request's stop), and the address is a multicast one,
// to which a TCP connection fails at once, so the reachability probe ends without waiting.
TEST(IpTakeover, AnAddAbandonedByTheCallerIsStillTakenBack) {
    test::TempDir dir;
    const std::string calls = dir / "calls";
    const std::string checking = dir / "checking";
    ASSERT_TRUE(fs::writeFileAtomic(dir / "ping", "#!/bin/sh\nexit 1\n", 0755));
    // Each call is noted; the listing that checks the added address waits until it is stopped.
    const std::string ip = fmt::format(R"(#!/bin/sh
echo "$*" >> '{}'
case "$*" in
'-o route get '*) echo '1.1.1.1 via 10.0.0.1 dev eth9 src 10.0.0.5' ;;
'-4 route show default') echo 'default via 10.0.0.1 dev eth9' ;;
'-o addr show dev eth9') touch '{}'; exec sleep 60 ;;
esac
)",
                                       calls, checking);
    ASSERT_TRUE(fs::writeFileAtomic(dir / "ip", ip, 0755));
    const char* saved = std::getenv("PATH");
    const std::string path = saved != nullptr ? saved : "/usr/bin:/bin";
    ::setenv("PATH", (dir.path() + ":" + path).c_str(), 1);

    std::stop_source caller;
    Activation done{Activation::Outcome::activated};
    std::jthread activation(
        [&] { done = activateFailoverIP(*parseFailoverAddress("224.0.0.1"), caller.get_token()); });
    // The caller leaves once the address is on the interface and being checked.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(checking) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    caller.request_stop();
    activation.join();
    ::setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(done.outcome, Activation::Outcome::notUsable);
    const std::string ran = fs::readFile(calls).value_or("");
    EXPECT_NE(ran.find("addr add 224.0.0.1/32 dev eth9\n"), std::string::npos) << ran;
    EXPECT_NE(ran.find("addr del 224.0.0.1/32 dev eth9\n"), std::string::npos) << ran;
}

}  // namespace
}  // namespace tamrel::hostadmin
