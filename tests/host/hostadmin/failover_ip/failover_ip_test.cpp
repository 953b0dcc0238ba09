// Failover IP take-over through the API, in the sandbox's own network namespace: a veth pair
// leads to a second namespace that plays the old host, and the default routes go there. Silent
// addresses get an unreachable route here, so probes fail at once instead of waiting out their
// time limits; the one silent address without such a route shows the time-outs.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

// An ip that the agent finds first on its PATH: it runs the real one, and around "addr add" does
// what a marker file asks for, to play a gateway appearing or an address vanishing at that moment.
constexpr const char* wrapperDir = "/run/failover-wrap";
constexpr const char* ipWrapper = R"(#!/bin/bash
/usr/sbin/ip "$@"
rc=$?
if [[ $1 == addr && $2 == add ]]; then
    [[ -e /run/failover-wrap/add-gateway ]] && /usr/sbin/ip route add default via 10.77.0.2 metric 700
    [[ -e /run/failover-wrap/drop-address ]] && /usr/sbin/ip addr del "$3" dev "$5"
fi
exit $rc
)";

class FailoverIP : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell(
            "ip link add fo0 type veth peer name fo0p && ip netns add oldhost && "
            "ip link set fo0p netns oldhost && "
            "sysctl -qw net.ipv6.conf.fo0.accept_dad=1 && "
            "ip addr add 10.77.0.1/24 dev fo0 && ip addr add fd77::1/64 dev fo0 nodad && "
            "ip link set fo0 up && "
            "ip -n oldhost link set lo up && ip -n oldhost addr add 10.77.0.2/24 dev fo0p && "
            "ip -n oldhost addr add 10.77.0.3/24 dev fo0p && "
            "ip -n oldhost addr add fd77::2/64 dev fo0p nodad && "
            "ip -n oldhost addr add fd77::54/64 dev fo0p nodad && ip -n oldhost link set fo0p up "
            "&& "
            "ip route add default via 10.77.0.2 && ip -6 route add default via fd77::2 src "
            "fd77::1");
        // 10.77.0.3 answers only on 443, where something listens; every other port stays silent.
        shell(
            "ip netns exec oldhost nft -f - <<'EOF'\n"
            "table inet oldhost { chain input { type filter hook input priority 0;\n"
            "  ip daddr 10.77.0.3 tcp dport != 443 drop\n}\n}\nEOF");
        shell(
            "ip netns exec oldhost socat TCP-LISTEN:443,bind=10.77.0.3,fork,reuseaddr "
            "EXEC:/bin/true >/dev/null 2>&1 &");
        shell(
            "until ip netns exec oldhost ss -Hltn 'sport = :443' | grep -q .; do sleep 0.05; done");
        for (const char* silent :
             {"10.77.0.50", "10.77.0.51", "10.77.0.53", "10.77.0.55", "10.77.0.56", "10.77.0.57"}) {
            shell(std::string("ip route add unreachable ") + silent + "/32");
        }
        shell(
            "ip -6 route add unreachable fd77::53/128 && ip -6 route add unreachable fd77::54/128");

        shell(std::string("mkdir -p ") + wrapperDir);
        std::ofstream(std::string(wrapperDir) + "/ip") << ipWrapper;
        shell(std::string("chmod 755 ") + wrapperDir + "/ip");
        startAgent({.env = {{"PATH", std::string(wrapperDir) + ":" + std::getenv("PATH")}}});
    }
};

std::string addressesOfFo0() {
    return runShell("ip -o addr show dev fo0").output;
}

bool onFo0(const std::string& cidr) {
    return addressesOfFo0().find(" " + cidr + " ") != std::string::npos;
}

TEST_F(FailoverIP, PreflightCountsAListenerOrARefusalAsReachable) {
    struct Case {
        std::string address;
        bool reachable;
    } cases[] = {
        {"10.77.0.3", true},    // silent on 80, a listener on 443
        {"10.77.0.2", true},    // refuses on 80
        {"10.77.0.99", false},  // no one: every attempt times out
        {"10.77.0.50", false},  // no route
    };
    for (const Case& c : cases) {
        HttpResponse res = client->post("/api/v1/system/ip/preflight", {{"address", c.address}});
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json(), Json({{"data", {{"reachable", c.reachable}, {"method", "tcp+icmp"}}},
                                    {"error", nullptr},
                                    {"message", "OK"}}))
            << c.address;
    }
}

TEST_F(FailoverIP, RequestsWithoutOnePlainAddressAreRefused) {
    for (const std::string& address :
         std::vector<std::string>{"not-an-ip", "10.77.0.50/32", "fe80::1%fo0", "10.77.0.50 ",
                                  std::string("10.77.0.50\0x", 12)}) {
        HttpResponse res = client->post("/api/v1/system/ip/activate", {{"address", address}});
        EXPECT_EQ(res.status, 400) << address;
        EXPECT_EQ(res.json(), Json({{"data", nullptr},
                                    {"error", "invalid IP address"},
                                    {"message", "Ungültige IP-Adresse"}}));
    }
    HttpResponse res = client->post("/api/v1/system/ip/deactivate", {{"prefix", 32}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json()["message"], "");
    EXPECT_FALSE(onFo0("10.77.0.50/32"));
}

TEST_F(FailoverIP, ActivationPutsTheAddressOnTheDefaultRouteInterfaceAndDeactivationTakesItOff) {
    HttpResponse res =
        client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.50"}, {"prefix", 24}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(),
              Json({{"data", {{"address", "10.77.0.50"}, {"prefix", 32}, {"interface", "fo0"}}},
                    {"error", nullptr},
                    {"message", "IP aktiviert"}}));
    EXPECT_TRUE(onFo0("10.77.0.50/32")) << addressesOfFo0();

    // Present already: the add fails with the current kernels' wording, and the activation goes on.
    res = client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.50"}});
    EXPECT_EQ(res.status, 409) << "the address answers here now: " << res.body;

    for (int round = 0; round < 2; ++round) {  // the second time the address is not configured
        res = client->post("/api/v1/system/ip/deactivate", {{"address", "10.77.0.50"}});
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json(), Json({{"data", {{"address", "10.77.0.50"}}},
                                    {"error", nullptr},
                                    {"message", "IP deaktiviert"}}));
        EXPECT_FALSE(onFo0("10.77.0.50/32"));
    }
}

TEST_F(FailoverIP, AnAddressAlreadyOnTheInterfaceActivates) {
    // It answers nothing (the probes are turned away), as an address the old host left behind.
    shell(
        "ip addr add 10.77.0.52/32 dev fo0 && nft -f - <<'EOF'\n"
        "table inet probeblock { chain out { type filter hook output priority 0;\n"
        "  ip daddr 10.77.0.52 reject with icmp type host-unreachable\n}\n}\nEOF");
    HttpResponse res = client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.52"}});
    shell("nft delete table inet probeblock");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(onFo0("10.77.0.52/32"));
    shell("ip addr del 10.77.0.52/32 dev fo0");
}

TEST_F(FailoverIP, AMappedOrUnusuallyWrittenAddressReachesIpInItsCanonicalForm) {
    HttpResponse res =
        client->post("/api/v1/system/ip/activate", {{"address", "::ffff:10.77.0.51"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"],
              Json({{"address", "::ffff:10.77.0.51"}, {"prefix", 32}, {"interface", "fo0"}}));
    EXPECT_TRUE(onFo0("10.77.0.51/32")) << addressesOfFo0();
    // The mapped form, not just "ffff": the link-local address made from the interface's random
    // hardware address may hold that group.
    EXPECT_EQ(addressesOfFo0().find("::ffff:"), std::string::npos) << addressesOfFo0();

    const std::string longForm = "FD77:0000:0000:0000:0000:0000:0000:0053";
    res = client->post("/api/v1/system/ip/activate", {{"address", longForm}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["data"]["prefix"], 128);
    EXPECT_TRUE(onFo0("fd77::53/128")) << addressesOfFo0();

    for (const std::string& address : {std::string("::ffff:10.77.0.51"), longForm}) {
        EXPECT_EQ(client->post("/api/v1/system/ip/deactivate", {{"address", address}}).status, 200);
    }
    EXPECT_FALSE(onFo0("10.77.0.51/32"));
    EXPECT_FALSE(onFo0("fd77::53/128"));
}

TEST_F(FailoverIP, ActivationRefusesAnAddressThatStillAnswers) {
    HttpResponse res = client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.2"}});
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.json()["data"], Json({{"reachable", true}}));
    EXPECT_EQ(res.json()["error"], "address_still_reachable");
    EXPECT_FALSE(onFo0("10.77.0.2/32"));
}

TEST_F(FailoverIP, ActivationRollsBackWhenTheAddressIsNotUsable) {
    // The old host still holds fd77::54 and answers duplicate address detection.
    HttpResponse res = client->post("/api/v1/system/ip/activate", {{"address", "fd77::54"}});
    EXPECT_EQ(res.status, 409) << res.body;
    EXPECT_EQ(res.json(), Json({{"data", {{"state", "dadfailed"}}},
                                {"error", "address_not_usable"},
                                {"message",
                                 "Aktivierung abgebrochen — Duplicate Address Detection ist "
                                 "fehlgeschlagen (die IP ist vermutlich noch im Netz aktiv). "
                                 "Änderung zurückgerollt."}}));
    EXPECT_EQ(addressesOfFo0().find("fd77::54"), std::string::npos) << addressesOfFo0();

    std::ofstream(std::string(wrapperDir) + "/drop-address");
    res = client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.53"}});
    std::remove((std::string(wrapperDir) + "/drop-address").c_str());
    EXPECT_EQ(res.status, 409) << res.body;
    EXPECT_EQ(res.json(), Json({{"data", {{"state", "address_not_present"}}},
                                {"error", "address_not_usable"},
                                {"message",
                                 "Aktivierung abgebrochen — die IP wurde hinzugefügt, ist "
                                 "aber nicht nutzbar (Zustand: address_not_present). "
                                 "Änderung zurückgerollt."}}));
}

TEST_F(FailoverIP, ActivationRollsBackWhenTheDefaultRouteCountChanges) {
    std::ofstream(std::string(wrapperDir) + "/add-gateway");
    HttpResponse res = client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.55"}});
    std::remove((std::string(wrapperDir) + "/add-gateway").c_str());
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_EQ(res.json()["error"], "gateway_changed");
    EXPECT_FALSE(onFo0("10.77.0.55/32")) << addressesOfFo0();

    // Two default routes before and after: the count is unchanged, the activation goes through.
    res = client->post("/api/v1/system/ip/activate", {{"address", "10.77.0.56"}});
    shell("ip route del default via 10.77.0.2 metric 700");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(onFo0("10.77.0.56/32"));
    EXPECT_EQ(client->post("/api/v1/system/ip/deactivate", {{"address", "10.77.0.56"}}).status,
              200);
}

TEST_F(FailoverIP, DeactivationRefusesThePrimaryAddressInAnyForm) {
    for (const char* address : {"10.77.0.1", "::ffff:10.77.0.1"}) {
        HttpResponse res = client->post("/api/v1/system/ip/deactivate", {{"address", address}});
        EXPECT_EQ(res.status, 409) << address;
        EXPECT_EQ(res.json(), Json({{"data", nullptr},
                                    {"error", "is_primary_ip"},
                                    {"message",
                                     "Diese IP ist die primäre Server-IP und kann nicht "
                                     "entfernt werden."}}));
    }
    // The IPv6 source toward the lookup target is the /128 a failover once left as primary.
    shell(
        "ip addr add fd77::77/128 dev fo0 nodad && ip -6 route replace default via fd77::2 src "
        "fd77::77");
    HttpResponse res =
        client->post("/api/v1/system/ip/deactivate", {{"address", "FD77:0:0::0077"}});
    EXPECT_EQ(res.status, 409) << res.body;
    EXPECT_TRUE(onFo0("fd77::77/128"));
    EXPECT_TRUE(onFo0("10.77.0.1/24"));
    shell(
        "ip -6 route replace default via fd77::2 src fd77::1 && ip addr del fd77::77/128 dev fo0");
}

}  // namespace
}  // namespace tamrel::test
