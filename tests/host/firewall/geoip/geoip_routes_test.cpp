// GeoIP blocking through the API: nft in the sandbox's own network namespace, every outside
// source played by the local HTTPS server of geoip_sources.hpp, and a test address that makes a
// caller that is not a loopback address.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall/geoip/country_db.hpp"
#include "geoip_sources.hpp"
#include "host/firewall/nft_fixture.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* callerAddress = "203.0.113.250";
// While this file exists, the nft wrapper on the agent's PATH exits 1 when its first argument is
// -f. Other nft calls still reach the real program.
constexpr const char* failBatchMarker = "/tmp/nftwrap/fail-batch";
constexpr const char* statePath = "/etc/tamrel/geoblock.json";

// These texts are compared with nft's listing character for character, so they must match the
// comments the agent writes. Each must contain "GeoIP", or geoRules() would not find its rule.
const char* const C1 = "GeoIP - gesperrte Laender verwerfen";
const char* const C2 = "GeoIP-Ausnahme - bestehende Verbindungen (aktive Session ueberlebt)";
const char* const C3 = "GeoIP - nur erlaubte Laender (Allowlist, Rest verwerfen)";
const char* const C4 = "GeoIP-Ausnahme - Loopback";
const char* const C5 = "GeoIP-Ausnahme - bekannte Suchmaschinen-Bots";
const char* const C6 = "GeoIP-Ausnahme - vertrauenswuerdige IPs (Allowlist)";
const char* const C7 = "GeoIP-Ausnahme - ACME/Lets Encrypt (Port 80, Domain-Validierung)";

// The rule lines of input that carry a GeoIP comment, top first, without their handles.
std::vector<std::string> geoRules() {
    std::vector<std::string> rules;
    for (const std::string& line : ruleLines(chainListing("input"))) {
        // Rules without "GeoIP" in their line, such as the default rules or an operator's own, are
        // skipped, so comparisons cover the agent's block alone.
        if (line.find("GeoIP") != std::string::npos) rules.push_back(line);
    }
    return rules;
}

// The exit status is not looked at. A test that needs the set to exist has to look for its "set
// <name> {" header.
std::string setListing(const std::string& set) {
    return runShell("nft list set inet filter " + set).output;
}

// Builds a line as nft lists it, with the comment last and in double quotes: rule("drop", C3)
// gives drop comment "GeoIP - nur erlaubte ...".
std::string rule(const std::string& words, const std::string& comment) {
    return words + " comment \"" + comment + "\"";
}

// One agent and one source server serve the whole suite, and nothing resets the rules, sets or
// state file between tests. Each test therefore sends or writes the configuration it needs before
// it checks anything.
class GeoipRoutesTest : public AgentSuite {
  protected:
    // The order matters: the agent fetches the country database at its start, so the sources and
    // the database must be in place by then. The remote client comes last because it needs the
    // running agent's port and token.
    static void SetUpTestSuite() {
        geoip::startSources();
        serveFixtureLists();
        const std::string database = geoip::sourcePath(
            geoip::databasePath(firewall::localYearMonth(std::chrono::system_clock::now())));
        // The shell redirect below does not create directories, so the path's parents have to
        // exist first.
        std::filesystem::create_directories(std::filesystem::path(database).parent_path());
        shell("printf 'test country database\\n' | gzip > " + database);
        // The kernel here has no dummy interfaces: the test address stands on lo, which is
        // enough for the agent to see a caller that is not a loopback address.
        shell(fmt::format("ip addr add {}/32 dev lo", callerAddress));
        // nft on the agent's PATH: the real one, except that scripts fail while the marker exists.
        shell(
            "mkdir -p /tmp/nftwrap && printf '#!/bin/sh\\nif [ -e /tmp/nftwrap/fail-batch ] && "
            "[ \"$1\" = -f ]; then echo \"Error: injected\" >&2; exit 1; fi\\n"
            "exec /usr/sbin/nft \"$@\"\\n' > /tmp/nftwrap/nft && chmod 755 /tmp/nftwrap/nft");
        // The wrapper's directory stands first in PATH, so the agent finds the wrapper before the
        // real nft. The tests' own nft calls do not go through it.
        startAgent({.env = {{"PATH", std::string("/tmp/nftwrap:") + std::getenv("PATH")}}});
        remote = std::make_unique<HttpClient>(
            fmt::format("https://{}:{}", callerAddress, agent->port()), agent->token());
    }
    static void TearDownTestSuite() {
        remote.reset();
        AgentSuite::TearDownTestSuite();
    }
    // Runs after a failed assertion too, so a test that stops early cannot leave nft failing for
    // the next one.
    void TearDown() override { shell(std::string("rm -f ") + failBatchMarker); }

    static void serveFixtureLists() {
        using geoip::countryPath;
        using geoip::serve;
        serve(countryPath("de", false),
              "# de\n192.0.2.0/24\n\n198.51.100.0/25\n2001:db8::/32\n192.0.2.77\n");
        // The IPv4 network in the IPv6 document is passed over in the same way, which leaves
        // cidr_v6 at 1.
        serve(countryPath("de", true), "2001:db8:de::/48\n192.0.2.0/24\n");
        serve(countryPath("fr", false), "203.0.113.0/26");  // no line feed at the end
        // fr has no IPv6 document: 404.
        serve("/static/search/apis/ipranges/googlebot.json", "");
        // serve() removes a status set earlier, so answerStatus() has to come after it. With this
        // path on 404, the Googlebot ranges must come from the document at the other path.
        geoip::answerStatus("/static/search/apis/ipranges/googlebot.json", 404);
        serve("/search/apis/ipranges/googlebot.json",
              R"({"prefixes":[{"ipv4Prefix":"66.249.64.0/27"},)"
              R"({"ipv6Prefix":"2001:4860:4801:10::/64"}]})");
        serve("/toolbox/bingbot.json", R"({"prefixes":[{"ipv4Prefix":"157.55.39.0/24"}]})");
        // The body holds a valid range, but it comes with status 500 and must not be used. Unlike
        // a failing country source, this does not fail the request.
        geoip::answerStatus("/toolbox/bingbot.json", 500);
        // Over 8 MiB: only what stands before the cut counts.
        serve("/applebot.json", "17.58.0.0/16\n" + std::string(9 << 20, '#') + "\n17.59.0.0/16\n");
        serve("/custom.txt", "# lab\n192.0.2.200\n2001:db8:c::/48\n192.0.2.201 extra\n");
    }

    // Puts the HTTP status into the answer under "status", replacing a field of that name in the
    // body, so a test can check both through one value.
    static Json post(HttpClient& via, const Json& body) {
        HttpResponse r = via.post("/api/v1/firewall/geoip", body);
        Json answer = r.json();
        answer["status"] = r.status;
        return answer;
    }

    static inline std::unique_ptr<HttpClient> remote;  // calls from callerAddress
};

// One request mixes usable and unusable entries. The test then follows the result through the
// answer, the rules, the sets, the state file, the saved ruleset, the systemd units and a later
// GET.
TEST_F(GeoipRoutesTest, BlockModeFromARemoteCallerBuildsTheSetsAndTheRuleBlock) {
    // Remembers how many calls were logged, so that the check further down sees just those this
    // request causes.
    const size_t callsBefore = systemctlCalls().size();
    Json answer = post(
        *remote,
        {{"countries", {"DE", " fr ", "xx1"}},
         {"allow_ips",
          {"10.0.0.0/8", "10.0.0.0/8", "no address", "2001:db8:a::/48", "192.0.2.9%eth0",
           "192.0.2.10 ; flush ruleset", "192.0.2.11/24 extra", "::ffff:198.51.100.9"}},
         {"mode", "block"},
         {"bots", {"GoogleBot", "bingbot", "applebot", "duckduckbot", "nope"}},
         {"custom_bots",
          {{{"name", "lab"}, {"source", geoip::customRangesURL}},
           {{"name", "inline"}, {"source", "198.51.100.200, fe80::1%eth0 2001:db8:d::/48;flush"}},
           {{"name", " "}, {"source", "198.51.100.201"}}}}});
    ASSERT_EQ(answer["status"], 200) << answer.dump();
    const Json& data = answer["data"];
    // Codes are trimmed and put in lower case, and "xx1" is dropped without failing the request.
    EXPECT_EQ(data["countries"], Json({"de", "fr"}));
    // The duplicate and the malformed entries are gone, and the remote caller's address has been
    // added. The list stands in text order: "2001" sorts before "203", and ":" after the digits.
    EXPECT_EQ(data["allow_ips"],
              Json({"10.0.0.0/8", "2001:db8:a::/48", callerAddress, "::ffff:198.51.100.9"}));
    EXPECT_EQ(data["mode"], "block");
    // Names are put in lower case and sorted, and the unknown "nope" is dropped. bingbot stays
    // although its source failed, because the list holds the choice and not the fetch result.
    EXPECT_EQ(data["bots"], Json({"applebot", "bingbot", "duckduckbot", "googlebot"}));
    // The entry whose name is a single space is dropped, which leaves two of three.
    EXPECT_EQ(data["custom_bots"].size(), 2u);
    // The request does not send allow_acme, so this is the default.
    EXPECT_EQ(data["allow_acme"], true);
    // de: two IPv4 networks and one IPv6 one; fr: one IPv4 network and no IPv6 document.
    EXPECT_EQ(data["cidr_v4"], 3);
    EXPECT_EQ(data["cidr_v6"], 1);

    // nft ends the chain at the first accept or drop that matches, so the exceptions must stand
    // above the drops. Otherwise an allowed address inside a blocked network would be cut off.
    EXPECT_THAT(
        geoRules(),
        ElementsAre(rule("ct state established,related accept", C2),
                    rule("tcp dport 80 accept", C7), rule("ip saddr @geoallow accept", C6),
                    rule("ip6 saddr @geoallow6 accept", C6), rule("ip saddr @geobots accept", C5),
                    rule("ip6 saddr @geobots6 accept", C5), rule("ip saddr @geoblock drop", C1),
                    rule("ip6 saddr @geoblock6 drop", C1)));
    // The block stands at the head of input, above the default rules.
    EXPECT_EQ(ruleLines(chainListing("input")).front(), geoRules().front());

    const std::string block = setListing("geoblock");
    for (const char* net : {"192.0.2.0/24", "198.51.100.0/25", "203.0.113.0/26"}) {
        EXPECT_THAT(block, HasSubstr(net));
    }
    EXPECT_THAT(block, Not(HasSubstr("192.0.2.77")));
    EXPECT_THAT(setListing("geoblock6"), HasSubstr("2001:db8:de::/48"));
    const std::string allow = setListing("geoallow");
    EXPECT_THAT(allow, HasSubstr("10.0.0.0/8"));
    EXPECT_THAT(allow, HasSubstr(callerAddress));
    // A mapped address goes into the IPv4 set in the form nft takes there.
    EXPECT_THAT(allow, HasSubstr("198.51.100.9"));
    EXPECT_THAT(allow, Not(HasSubstr("192.0.2.")));
    EXPECT_THAT(setListing("geoallow6"), HasSubstr("2001:db8:a::/48"));
    const std::string bots = setListing("geobots");
    for (const char* net :
         {"66.249.64.0/27", "17.58.0.0/16", "20.191.45.212", "192.0.2.200", "198.51.100.200"}) {
        EXPECT_THAT(bots, HasSubstr(net));
    }
    // In order: a network behind the size cut, one from the answer with status 500, an address
    // followed by a word, and the source of the bot with a blank name.
    for (const char* net : {"17.59.0.0", "157.55.39.0", "192.0.2.201", "198.51.100.201"}) {
        EXPECT_THAT(bots, Not(HasSubstr(net)));
    }
    const std::string bots6 = setListing("geobots6");
    EXPECT_THAT(bots6, HasSubstr("2001:4860:4801:10::/64"));
    EXPECT_THAT(bots6, HasSubstr("2001:db8:c::/48"));
    // An inline source is split at commas and spaces. The piece "2001:db8:d::/48;flush" is no
    // network as a whole, so it is dropped rather than cut at the semicolon.
    EXPECT_THAT(bots6, Not(HasSubstr("2001:db8:d::")));

    // The file is compared byte for byte, so key order and the lack of spaces or a final line feed
    // are fixed. An inline source is stored as it was sent, unusable pieces included.
    EXPECT_EQ(
        fileText(statePath),
        R"({"countries":["de","fr"],"allow_ips":["10.0.0.0/8","2001:db8:a::/48",)"
        R"("203.0.113.250","::ffff:198.51.100.9"],"mode":"block","bots":["applebot","bingbot","duckduckbot",)"
        R"("googlebot"],"custom_bots":[{"name":"lab","source":")" +
            std::string(geoip::customRangesURL) +
            R"("},{"name":"inline","source":"198.51.100.200, fe80::1%eth0 )"
            R"(2001:db8:d::/48;flush"}],"allow_acme":true})");
    EXPECT_EQ(modeOf(statePath), 0644u);
    EXPECT_THAT(fileText("/etc/nftables.conf"), HasSubstr("set geoblock {"));
    EXPECT_THAT(fileText("/etc/nftables.conf"), HasSubstr(C1));

    // systemd has to reload its unit files before it can enable a timer just written, so the order
    // of the two calls is checked too.
    EXPECT_THAT(callsSince(callsBefore),
                ElementsAre("daemon-reload", "enable --now tamrel-geoip-refresh.timer"));
    // The unit carries the agent's port in its URL. With "-K -" curl reads further options from
    // standard input.
    EXPECT_THAT(fileText("/etc/systemd/system/tamrel-geoip-refresh.service"),
                HasSubstr(fmt::format("--cacert /etc/tamrel/agent-tls/cert.pem -X POST -K - "
                                      "https://localhost:{}/api/v1/firewall/geoip/refresh'",
                                      agent->port())));
    EXPECT_THAT(fileText("/etc/systemd/system/tamrel-geoip-refresh.timer"),
                HasSubstr("OnCalendar=Sun 04:30\n"));

    HttpResponse got = client->get("/api/v1/firewall/geoip");
    ASSERT_EQ(got.status, 200);
    Json stored = got.json()["data"];
    // This GET comes over loopback and must return the stored list unchanged, without the address
    // of the one asking.
    EXPECT_EQ(stored["allow_ips"], data["allow_ips"]);
    EXPECT_EQ(stored["known_bots"],
              Json({"googlebot", "bingbot", "applebot", "duckduckbot", "ahrefs", "semrush",
                    "yandexbot", "baiduspider", "meta", "petalbot", "sogou"}));
}

// Runs against what earlier tests applied, so leftovers from another mode would show in the exact
// rule list.
TEST_F(GeoipRoutesTest, AllowModeFromLoopbackReplacesTheBlockWhole) {
    // A rule of the retired management exception is removed with the others.
    shell(
        "nft insert rule inet filter input tcp dport 22 accept comment "
        "'\"GeoIP-Ausnahme - Management (SSH/Panel/Agent) immer erlaubt\"'");
    Json answer = post(*client, {{"countries", {"de"}},
                                 {"allow_ips", {"10.1.0.0/16"}},
                                 {"mode", "allow"},
                                 {"allow_acme", false}});
    ASSERT_EQ(answer["status"], 200) << answer.dump();
    // The caller is on loopback here, so no address is added to the one sent.
    EXPECT_EQ(answer["data"]["allow_ips"], Json({"10.1.0.0/16"}));
    EXPECT_EQ(answer["data"]["allow_acme"], false);
    // Rules appear only where needed: no IPv6 allow rule without an IPv6 entry, no bot rules
    // without bots, no port 80 rule with allow_acme off. The bare drop must be last, since it
    // catches whatever the accepts above let pass.
    EXPECT_THAT(
        geoRules(),
        ElementsAre(rule("ct state established,related accept", C2), rule("iif \"lo\" accept", C4),
                    rule("ip saddr @geoallow accept", C6), rule("ip saddr @geoblock accept", C3),
                    rule("ip6 saddr @geoblock6 accept", C3), rule("drop", C3)));
    EXPECT_THAT(chainListing("input"), Not(HasSubstr("Management")));
    // The sets were made anew: the block list's elements of the last apply are gone.
    EXPECT_THAT(setListing("geobots"), Not(HasSubstr("66.249.64.0/27")));
    EXPECT_THAT(setListing("geoallow"), Not(HasSubstr("10.0.0.0/8")));
}

TEST_F(GeoipRoutesTest, ModeOtherThanAllowAndEmptyCountriesLeaveNoRule) {
    // The mode is compared with its case, unlike country codes and bot names: "Allow" is not
    // "allow" and falls back to block.
    Json capital = post(*client, {{"countries", {"fr"}}, {"mode", "Allow"}});
    ASSERT_EQ(capital["status"], 200) << capital.dump();
    EXPECT_EQ(capital["data"]["mode"], "block");
    EXPECT_THAT(geoRules(), Contains(rule("ip saddr @geoblock drop", C1)));

    Json off = post(*client, {{"countries", Json::array()}, {"allow_ips", {"192.0.2.1"}}});
    ASSERT_EQ(off["status"], 200) << off.dump();
    EXPECT_EQ(off["data"]["cidr_v4"], 0);
    EXPECT_EQ(off["data"]["cidr_v6"], 0);
    EXPECT_THAT(geoRules(), ::testing::IsEmpty());
    // An empty country list removes the rules but keeps the six sets, and the allow list is still
    // filled. The doubled brace in the format string yields one, as in "set geoblock {".
    for (const char* set :
         {"geoblock", "geoblock6", "geoallow", "geoallow6", "geobots", "geobots6"}) {
        EXPECT_THAT(setListing(set), HasSubstr(fmt::format("set {} {{", set)));
    }
    EXPECT_THAT(setListing("geoallow"), HasSubstr("192.0.2.1"));
}

TEST_F(GeoipRoutesTest, FailuresLeaveThePreviousSetsRulesAndStateWhole) {
    using geoip::countryPath;
    // The starting point is allow mode, while the requests below ask for block, so a half-applied
    // change would show in the rules as well as in the sets.
    ASSERT_EQ(post(*client, {{"countries", {"de"}}, {"mode", "allow"}})["status"], 200);
    auto snapshot = [] {
        std::string all = fileText(statePath);
        for (const std::string& line : geoRules()) all += "\n" + line;
        for (const char* set : {"geoblock", "geoblock6", "geoallow", "geobots"}) {
            all += setListing(set);
        }
        return all;
    };
    const std::string before = snapshot();
    const std::string service = fileText("/etc/systemd/system/tamrel-geoip-refresh.service");
    const size_t callsBefore = systemctlCalls().size();

    geoip::serve(countryPath("xf", false), "192.0.2.0/24\n");
    geoip::answerStatus(countryPath("xf", false), 503);
    geoip::serve(countryPath("xt", false), "198.51.100.0/24\n");
    geoip::answerCut(countryPath("xt", false));
    geoip::serve(countryPath("xv", false), "198.51.100.0/24\n");
    geoip::serve(countryPath("xv", true), "2001:db8::/32\n");
    // A missing IPv6 document (404, as for fr) counts as no networks, but another error status
    // fails the country, even though its IPv4 list is good.
    geoip::answerStatus(countryPath("xv", true), 502);
    // A valid network stands before the line of 70000 characters, so keeping what was read up to
    // the failure would show as a change.
    geoip::serve(countryPath("xl", false), "192.0.2.0/24\n" + std::string(70000, '1') + "\n");
    geoip::serve(countryPath("xs", false), "192.0.2.0/24\n");
    // The wait of 40 seconds must outlast the agent's own limit, or the answer would not be a
    // time-out.
    geoip::answerSlowly(countryPath("xs", false), 40);
    struct Case {
        std::string country;
        std::string error;
    };
    const std::vector<Case> cases = {{"xf", "HTTP 503"},
                                     {"xt", "fetch https://www.ipdeny.com/ipblocks"},
                                     {"xv", "HTTP 502"},
                                     {"xl", "longer than 65536 bytes"},
                                     {"xs", "timed out"}};
    for (const Case& c : cases) {
        // The good country "de" comes first, so applying countries one by one as they are fetched
        // would alter the snapshot.
        Json answer = post(*client, {{"countries", {"de", c.country}}, {"mode", "block"}});
        EXPECT_EQ(answer["status"], 500) << c.country;
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("country " + c.country))
            << c.country;
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(c.error)) << c.country;
        EXPECT_EQ(answer["message"], "GeoIP-Regeln konnten nicht angewendet werden");
        EXPECT_EQ(snapshot(), before) << c.country;
    }

    // nft refuses the transaction: injected, and for real through a rule the agent does not own
    // that still uses one of the sets it must replace.
    shell(std::string("touch ") + failBatchMarker);
    Json injected = post(*client, {{"countries", {"fr"}}, {"mode", "block"}});
    EXPECT_EQ(injected["status"], 500);
    EXPECT_THAT(injected["error"].get<std::string>(), HasSubstr("nft -f"));
    EXPECT_EQ(snapshot(), before);
    // The marker must go before the next case, or the wrapper would refuse the script and the real
    // nft would never judge it.
    shell(std::string("rm -f ") + failBatchMarker);
    // nft will not delete a set that a rule still uses. This rule carries no GeoIP comment, so the
    // agent leaves it in place and the replacement of geoallow fails.
    shell("nft add rule inet filter input ip saddr @geoallow counter comment '\"operator\"'");
    Json refused = post(*client, {{"countries", {"fr"}}, {"mode", "block"}});
    EXPECT_EQ(refused["status"], 500);
    EXPECT_EQ(snapshot(), before);
    // nft deletes a rule by its handle, which sed takes from the end of the listed line. While the
    // rule stays, no later test could replace the sets.
    shell(
        "nft delete rule inet filter input handle $(nft -a list chain inet filter input | "
        "grep '\"operator\"' | sed 's/.*# handle //')");

    // A body that is not JSON changes nothing, the units included.
    HttpRequest broken{.method = "POST", .path = "/api/v1/firewall/geoip", .body = "{not json"};
    broken.contentType = "application/json";
    HttpResponse bad = client->send(broken);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["message"], "Ungültige Anfrage");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(fileText("/etc/systemd/system/tamrel-geoip-refresh.service"), service);
    // The count was taken before the first failing request, so this shows that none of the
    // failures above called systemctl.
    EXPECT_EQ(systemctlCalls().size(), callsBefore);
}

TEST_F(GeoipRoutesTest, RefreshReappliesThePlainFormWithoutAddingTheCaller) {
    // The plain form of the state file is one country code per line, with no other settings, so
    // the rest must come from defaults.
    shell(std::string("printf 'de\\nat\\n' > ") + statePath);
    HttpResponse r = remote->post("/api/v1/firewall/geoip/refresh", Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    // The answer keeps the file's order, de then at, while the state written back is sorted: at,
    // de.
    EXPECT_EQ(data["countries"], Json({"de", "at"}));
    EXPECT_EQ(data["allow_ips"], Json::array());
    EXPECT_EQ(data["mode"], "block");
    EXPECT_EQ(data["allow_acme"], true);
    // Both networks are de's. No document is served for at, and its 404 counts as an empty list,
    // for IPv4 too.
    EXPECT_EQ(data["cidr_v4"], 2);
    EXPECT_EQ(fileText(statePath),
              R"({"countries":["at","de"],"allow_ips":[],"mode":"block","bots":[],)"
              R"("custom_bots":[],"allow_acme":true})");
    EXPECT_THAT(geoRules(), Not(Contains(HasSubstr("@geoallow"))));
    EXPECT_THAT(geoRules(), Contains(rule("ip saddr @geoblock drop", C1)));

    // A country source that fails fails the refresh too, and the state stays.
    geoip::answerStatus(geoip::countryPath("de", true), 500);
    HttpResponse failed = client->post("/api/v1/firewall/geoip/refresh", Json::object());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["message"], "");
    // Drops the status again so that the IPv6 list of de answers normally for whatever runs later.
    std::filesystem::remove(geoip::sourcePath(geoip::countryPath("de", true)) + ".status");
}

TEST_F(GeoipRoutesTest, TensOfThousandsOfNetworksGoInInOneTransaction) {
    std::string v4;
    for (int a = 0; a < 160; ++a) {
        for (int b = 0; b < 256; ++b) v4 += fmt::format("10.{}.{}.0/25\n", a, b);
    }
    std::string v6;
    // Doubling the counter uses even groups only (0, 2, 4 up to 270e in hex), so an unused /48
    // lies between neighbours.
    for (int a = 0; a < 5000; ++a) v6 += fmt::format("2001:db8:{:x}::/48\n", a * 2);
    geoip::serve(geoip::countryPath("us", false), v4);
    geoip::serve(geoip::countryPath("us", true), v6);
    Json answer = post(*client, {{"countries", {"us"}}});
    ASSERT_EQ(answer["status"], 200) << answer.dump();
    EXPECT_EQ(answer["data"]["cidr_v4"], 40960);
    EXPECT_EQ(answer["data"]["cidr_v6"], 5000);
    // None of the networks touch: the set holds every one of them.
    const std::string listed = runShell("nft -j list set inet filter geoblock").output;
    // In nft's JSON output, entry 0 is the metainfo object and entry 1 the set itself.
    EXPECT_EQ(Json::parse(listed)["nftables"][1]["set"]["elem"].size(), 40960u);
    const std::string listed6 = runShell("nft -j list set inet filter geoblock6").output;
    EXPECT_EQ(Json::parse(listed6)["nftables"][1]["set"]["elem"].size(), 5000u);
}

TEST_F(GeoipRoutesTest, CountryDatabaseIsFetchedAtStart) {
    // The agent of this suite found no database and took this month's from the source.
    EXPECT_TRUE(agent->waitForLog("geoip country db: ready", 60s)) << agent->output();
    // The source holds the database gzipped, so finding the plain text here shows that the agent
    // unpacked it. The file is read only after the ready line was awaited.
    EXPECT_EQ(fileText(firewall::countryDatabasePath), "test country database\n");
}

}  // namespace
}  // namespace tamrel::test
