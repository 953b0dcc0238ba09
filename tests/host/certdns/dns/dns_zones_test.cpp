// The DNS zone routes against the real PowerDNS: zones made, listed, read and deleted with the
// agent's fields only, record sets changed and served, NOTIFY, zone transfer and DNSSEC switched
// on and off; PowerDNS's refusals passed on as 502; zone names that could move a call elsewhere
// refused before PowerDNS or pdnsutil sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "host/certdns/dns/powerdns.hpp"
#include "support/agent_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// PowerDNS and the agent are started once for the whole suite, so zones outlive the test that made
// them. Each test therefore works on zone names of its own, and checks on the zone list must allow
// for leftovers from the others.
class DnsZonesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPowerDNS();
        // Trailing slashes on the address must not end up in the API paths.
        startAgent(
            {.env = {{"PDNS_API_URL", std::string(pdnsApi) + "//"}, {"PDNS_API_KEY", pdnsKey}}});
    }

    static HttpResponse createZone(const Json& body) {
        return client->post("/api/v1/dns/zones", body);
    }
    // Wraps the array in the object the route expects and puts the zone into the path as given,
    // without adding a dot or encoding anything.
    static HttpResponse patch(const std::string& zone, const Json& rrsets) {
        return client->send({.method = "PATCH",
                             .path = "/api/v1/dns/zones/" + zone + "/records",
                             .json = Json{{"rrsets", rrsets}}});
    }
    // Asks PowerDNS directly, so a test can check what was stored without relying on the agent's
    // view of it. The name needs its final dot here, since nothing on this way adds one.
    // rrsets=false leaves the record sets out of the answer.
    static Json zoneFromPdns(const std::string& zone) {
        return pdnsGet("/api/v1/servers/localhost/zones/" + zone + "?rrsets=false");
    }
};

// Only the agent's own fields reach the panel, whatever else PowerDNS sends.
void expectOnlyZoneKeys(const Json& zone) {
    // Looks for unknown keys only; a missing one passes. That lets the same check serve the list,
    // whose entries have no rrsets, and the single zone, which has them.
    static const std::set<std::string> zoneKeys = {"id",     "name",   "kind",
                                                   "dnssec", "serial", "rrsets"};
    static const std::set<std::string> rrsetKeys = {"name", "type", "ttl", "records", "comments"};
    for (const auto& [key, value] : zone.items()) EXPECT_TRUE(zoneKeys.contains(key)) << key;
    for (const Json& rrset : zone.value("rrsets", Json::array())) {
        for (const auto& [key, value] : rrset.items()) EXPECT_TRUE(rrsetKeys.contains(key)) << key;
    }
}

TEST_F(DnsZonesTest, AZoneIsMadeListedReadServedAndDeleted) {
    // Blanks and capitals go in and "shop.example." comes out: the name is trimmed, lower-cased
    // and given its final dot. Without a kind the zone becomes Native.
    HttpResponse made = createZone({{"name", " Shop.Example "}});
    ASSERT_EQ(made.status, 201) << made.body;
    Json zone = made.json()["data"];
    EXPECT_EQ(zone["name"], "shop.example.");
    EXPECT_EQ(zone["kind"], "Native");
    EXPECT_EQ(made.json()["message"], "Created");
    expectOnlyZoneKeys(zone);

    HttpResponse listed = client->get("/api/v1/dns/zones");
    ASSERT_EQ(listed.status, 200) << listed.body;
    bool found = false;
    Json zones = listed.json()["data"];
    for (const Json& z : zones) {
        expectOnlyZoneKeys(z);
        EXPECT_FALSE(z.contains("rrsets"));
        // Keeps going after a match, so that every listed zone has its keys checked.
        found = found || z["name"] == "shop.example.";
    }
    EXPECT_TRUE(found) << listed.body;

    // A record set without a change type replaces; DELETE stays DELETE.
    HttpResponse added =
        patch("shop.example",
              Json::array({
                  {{"name", "www.shop.example."},
                   {"type", "A"},
                   {"ttl", 300},
                   {"records", Json::array({{{"content", "192.0.2.10"}, {"disabled", false}}})}},
                  {{"name", "mail.shop.example."},
                   {"type", "A"},
                   {"ttl", 300},
                   {"records", Json::array({{{"content", "192.0.2.25"}, {"disabled", false}}})}},
              }));
    ASSERT_EQ(added.status, 200) << added.body;
    // The whole answer is compared: a change without a result still carries data, as an explicit
    // null.
    EXPECT_EQ(added.json(), (Json{{"data", nullptr}, {"error", nullptr}, {"message", "OK"}}));
    // One line per address, so comparing the full output also proves that there is no second
    // address.
    EXPECT_EQ(dig("www.shop.example", "A"), "192.0.2.10\n");
    EXPECT_EQ(dig("mail.shop.example", "A"), "192.0.2.25\n");

    HttpResponse replaced = patch(
        "shop.example",
        Json::array({
            {{"name", "www.shop.example."},
             {"type", "A"},
             {"ttl", 300},
             {"records", Json::array({{{"content", "192.0.2.11"}, {"disabled", false}}})}},
            {{"name", "mail.shop.example."}, {"type", "A"}, {"ttl", 300}, {"changetype", "DELETE"}},
        }));
    ASSERT_EQ(replaced.status, 200) << replaced.body;
    EXPECT_EQ(dig("www.shop.example", "A"), "192.0.2.11\n");
    // A name without an A record gives no output at all.
    EXPECT_EQ(dig("mail.shop.example", "A"), "");

    // Capitals and a final dot in the path lead to the same zone as the plain "shop.example" used
    // above.
    HttpResponse read = client->get("/api/v1/dns/zones/SHOP.example.");
    ASSERT_EQ(read.status, 200) << read.body;
    expectOnlyZoneKeys(read.json()["data"]);
    EXPECT_THAT(read.body, HasSubstr("192.0.2.11"));

    HttpResponse gone = client->del("/api/v1/dns/zones/shop.example");
    ASSERT_EQ(gone.status, 200) << gone.body;
    // Checked in PowerDNS itself, not in the agent's list.
    EXPECT_THAT(pdnsZoneNames(), Not(testing::Contains("shop.example.")));

    // PowerDNS's own refusal comes back as 502 with its text.
    HttpResponse missing = client->get("/api/v1/dns/zones/shop.example");
    // The 404 belongs to PowerDNS, so it appears only inside the text, and the caller gets a 502.
    // Error answers leave the data key out altogether, where a success without a result sends
    // null.
    EXPECT_EQ(missing.status, 502) << missing.body;
    EXPECT_THAT(missing.json()["error"].get<std::string>(),
                StartsWith("PowerDNS get zone failed: HTTP 404: "));
    EXPECT_EQ(missing.json()["message"], "Bad Gateway");
    EXPECT_FALSE(missing.json().contains("data"));
}

TEST_F(DnsZonesTest, ZoneKindsAndTheirMasters) {
    HttpResponse noMasters = createZone({{"name", "sec.example"}, {"kind", "Slave"}});
    EXPECT_EQ(noMasters.status, 400);
    EXPECT_EQ(noMasters.json(),
              (Json{{"error", "masters is required for Slave zones"}, {"message", "Bad Request"}}));
    // An empty list counts the same as none: a secondary zone would have nowhere to fetch its data
    // from.
    HttpResponse emptyMasters =
        createZone({{"name", "sec.example"}, {"kind", "Slave"}, {"masters", Json::array()}});
    EXPECT_EQ(emptyMasters.status, 400);

    HttpResponse secondary = createZone(
        {{"name", "sec.example"}, {"kind", "Slave"}, {"masters", Json::array({"192.0.2.53"})}});
    ASSERT_EQ(secondary.status, 201) << secondary.body;
    EXPECT_EQ(secondary.json()["data"]["kind"], "Slave");
    // Read back from PowerDNS to show that the address was really passed on and not just accepted.
    EXPECT_EQ(pdnsGet("/api/v1/servers/localhost/zones/sec.example.")["masters"],
              Json::array({"192.0.2.53"}));

    // Masters of any other kind are not sent; soa_edit reaches PowerDNS as soa_edit_api.
    HttpResponse primary = createZone({{"name", "prim.example"},
                                       {"kind", "Master"},
                                       {"masters", Json::array({"192.0.2.53"})},
                                       {"soa_edit", "EPOCH"}});
    ASSERT_EQ(primary.status, 201) << primary.body;
    Json stored = pdnsGet("/api/v1/servers/localhost/zones/prim.example.");
    // The request did name a master, so the empty list shows that it was dropped on the way.
    EXPECT_EQ(stored["masters"], Json::array());
    EXPECT_EQ(stored["soa_edit_api"], "EPOCH");

    HttpResponse unnamed = createZone({{"kind", "Native"}});
    EXPECT_EQ(unnamed.status, 400);
    EXPECT_EQ(unnamed.json()["message"], "Bad Request");
    EXPECT_FALSE(unnamed.json().contains("data"));
}

TEST_F(DnsZonesTest, ZoneTransferSwitchesKindMetadataAndNotifies) {
    // Created without a kind, so it starts as Native and the switch to Master below is a real
    // change.
    ASSERT_EQ(createZone({{"name", "xfr.example"}}).status, 201);
    HttpResponse off = client->get("/api/v1/dns/zones/xfr.example/transfer");
    ASSERT_EQ(off.status, 200) << off.body;
    // This answer is kept as the baseline: after switching on and off again the state must equal
    // it.
    EXPECT_EQ(
        off.json()["data"],
        (Json{{"enabled", false}, {"allow_axfr", Json::array()}, {"also_notify", Json::array()}}));

    HttpResponse on = client->put(
        "/api/v1/dns/zones/xfr.example/transfer",
        {{"enabled", true}, {"allow_axfr", {"192.0.2.1", "198.51.100.0/24"}}, {"also_notify", {}}});
    ASSERT_EQ(on.status, 200) << on.body;
    // The transfer answer does not show the kind, so it is asked of PowerDNS.
    EXPECT_EQ(zoneFromPdns("xfr.example.")["kind"], "Master");
    HttpResponse state = client->get("/api/v1/dns/zones/xfr.example/transfer");
    EXPECT_EQ(state.json()["data"], (Json{{"enabled", true},
                                          {"allow_axfr", {"192.0.2.1", "198.51.100.0/24"}},
                                          {"also_notify", Json::array()}}));

    // Sent while the zone is still Master, since notifying secondaries is the job of a primary
    // zone; after the switch back below it would be Native again.
    HttpResponse notified = client->put("/api/v1/dns/zones/xfr.example/notify");
    EXPECT_EQ(notified.status, 200) << notified.body;

    HttpResponse back = client->put("/api/v1/dns/zones/xfr.example/transfer",
                                    {{"enabled", false}, {"allow_axfr", {}}, {"also_notify", {}}});
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(zoneFromPdns("xfr.example.")["kind"], "Native");
    // Equal to the first answer, so the allowed addresses are gone as well and not merely switched
    // off.
    EXPECT_EQ(client->get("/api/v1/dns/zones/xfr.example/transfer").json()["data"],
              off.json()["data"]);
}

TEST_F(DnsZonesTest, DnssecIsSwitchedThroughPdnsutil) {
    ASSERT_EQ(createZone({{"name", "signed.example"}}).status, 201);
    HttpResponse plain = client->get("/api/v1/dns/zones/signed.example/dnssec");
    ASSERT_EQ(plain.status, 200) << plain.body;
    // An unsigned zone answers with an empty list rather than an error. The same state is expected
    // again at the end.
    EXPECT_EQ(plain.json()["data"], (Json{{"enabled", false}, {"ds_records", Json::array()}}));

    HttpResponse on = client->put("/api/v1/dns/zones/signed.example/dnssec", {{"enabled", true}});
    ASSERT_EQ(on.status, 200) << on.body;
    HttpResponse secured = client->get("/api/v1/dns/zones/signed.example/dnssec");
    EXPECT_EQ(secured.json()["data"]["enabled"], true);
    Json keys = pdnsGet("/api/v1/servers/localhost/zones/signed.example./cryptokeys");
    // One key is expected, so its DS list can be compared directly with the one the agent reports.
    ASSERT_EQ(keys.size(), 1u) << keys;
    // Needed before the comparison below: two empty lists would be equal too and prove nothing.
    EXPECT_THAT(keys[0]["ds"], Not(IsEmpty()));
    EXPECT_EQ(secured.json()["data"]["ds_records"], keys[0]["ds"]);
    // Read from the served zone, not the API. 257 is the zone key flag 256 plus 1 for a secure
    // entry point, 3 is the fixed protocol number and 13 stands for ECDSA P-256 with SHA-256.
    EXPECT_THAT(dig("signed.example", "DNSKEY"), HasSubstr("257 3 13 "));

    // Asking for the state the zone is already in changes nothing.
    EXPECT_EQ(client->put("/api/v1/dns/zones/signed.example/dnssec", {{"enabled", true}}).status,
              200);

    HttpResponse off = client->put("/api/v1/dns/zones/signed.example/dnssec", {{"enabled", false}});
    ASSERT_EQ(off.status, 200) << off.body;
    // Both parts must be back: enabled is false and no DS record is reported any more.
    EXPECT_EQ(client->get("/api/v1/dns/zones/signed.example/dnssec").json()["data"],
              plain.json()["data"]);
}

// Names that would reach another API path, another zone, or pdnsutil as an option.
TEST_F(DnsZonesTest, HostileZoneNamesReachNeitherPowerDNSNorPdnsutil) {
    // The zone has to exist, or a call that slipped through would find nothing to change and the
    // checks at the end would pass regardless.
    ASSERT_EQ(createZone({{"name", "victim.example"}}).status, 201);
    std::vector<std::string> before = pdnsZoneNames();

    struct Case {
        std::string method;
        std::string path;  // below /api/v1/dns/zones/
        Json body;
    };
    // The escapes decode to characters with a meaning in a URL: %3F is "?", %2E is "." and %25 is
    // "%". Pasted into a PowerDNS address, "victim.example?" would end the path at the victim and
    // turn the rest into a query. Names with a leading "-" would be read by pdnsutil as options.
    const std::vector<Case> cases = {
        {"DELETE", "%2E%2E", nullptr},
        {"DELETE", "victim.example%3F", nullptr},
        {"DELETE", "victim.example%3Frrsets=false", nullptr},
        {"DELETE", "victim.example..", nullptr},
        {"DELETE", ".victim.example", nullptr},
        {"DELETE", "victim%25example", nullptr},
        {"GET", "-victim.example", nullptr},
        {"PUT", "-victim.example/dnssec", Json{{"enabled", true}}},
        {"PUT", "--help/dnssec", Json{{"enabled", true}}},
        {"PUT", "..%3F/transfer", Json{{"enabled", true}}},
        {"PATCH", "victim.example%3F/records", Json{{"rrsets", Json::array()}}},
    };
    for (const Case& c : cases) {
        // A null body in the table means that the request is sent without any body.
        HttpResponse r =
            client->send({.method = c.method,
                          .path = "/api/v1/dns/zones/" + c.path,
                          .json = c.body.is_null() ? std::nullopt : std::optional<Json>(c.body)});
        EXPECT_EQ(r.status, 400) << c.method << " " << c.path << ": " << r.body;
        // The same text for each case shows that the name was refused, not the body or PowerDNS's
        // answer.
        EXPECT_EQ(r.json(), (Json{{"error", "invalid zone name"}, {"message", "Bad Request"}}))
            << c.path;
    }
    // Sent in the JSON body, where no router splits the name first, so "evil/example" can reach
    // the name check here. Only the status is compared.
    for (const std::string name :
         {"..", "a..b", "-evil.example", "evil/example", "evil?x", "evil example", "."}) {
        HttpResponse r = createZone({{"name", name}});
        EXPECT_EQ(r.status, 400) << name << ": " << r.body;
    }
    // A "/" that arrives percent-encoded splits the path and finds no route at all.
    EXPECT_EQ(client->del("/api/v1/dns/zones/victim.example%2F..%2F").status, 404);

    EXPECT_EQ(pdnsZoneNames(), before);
    // The list of names would not show a zone that had been signed, so the flag is checked
    // separately.
    EXPECT_EQ(zoneFromPdns("victim.example.")["dnssec"], false);
    // Underscores are fine in zone names.
    EXPECT_EQ(createZone({{"name", "_tcp.victim-2.example"}}).status, 201);
}

TEST_F(DnsZonesTest, SettingsReportTheServiceAndTheConfiguredAddress) {
    // Makes sure that there is at least one zone to count.
    ASSERT_EQ(createZone({{"name", "count.example"}}).status, 201);
    // The agent's start sets up the DNS role and restarts the unit; the suite's own server runs
    // apart from it.
    shell("systemctl stop pdns");
    HttpResponse stopped = client->get("/api/v1/dns/settings");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    Json data = stopped.json()["data"];
    EXPECT_EQ(data["service_active"], false);
    // pdnsutil works on the zone storage itself, so it can count while the service is stopped. Its
    // warnings are thrown away to keep them out of the count. zone_count is a string in the
    // answer, and wc ends its line with a newline: "3" has to equal "3\n" once the newline is
    // added.
    std::string listedZones =
        runShell(std::string(pdnsutil) + " list-all-zones 2>/dev/null | wc -l").output;
    EXPECT_EQ(data["zone_count"].get<std::string>() + "\n", listedZones);
    // Tied to the installed PowerDNS package; an upgrade changes this value.
    EXPECT_EQ(data["version"], "4.7.3");

    shell("systemctl start pdns");
    EXPECT_EQ(client->get("/api/v1/dns/settings").json()["data"]["service_active"], true);
    // Leaves the unit stopped, as it was before the active state was checked.
    shell("systemctl stop pdns");

    HttpResponse config = client->get("/api/v1/dns/pdns-config");
    ASSERT_EQ(config.status, 200) << config.body;
    // The address comes back exactly as configured, with both slashes, although the API calls are
    // made without them.
    EXPECT_EQ(config.json()["data"],
              (Json{{"pdns_api_url", std::string(pdnsApi) + "//"}, {"pdns_api_key", pdnsKey}}));
}

TEST_F(DnsZonesTest, AWrongKeyIsPowerDNSsRefusal) {
    // A second agent with its own address and token, so the suite's agent keeps its valid key.
    AgentProcess wrongKey;
    ASSERT_TRUE(wrongKey.start({.env = {{"PDNS_API_URL", pdnsApi}, {"PDNS_API_KEY", "wrong"}}}));
    HttpClient other(wrongKey.baseUrl(), wrongKey.token());
    HttpResponse r = other.get("/api/v1/dns/zones");
    // The agent accepted the token; the 401 came from PowerDNS and therefore appears only in the
    // text behind a 502.
    EXPECT_EQ(r.status, 502) << r.body;
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("PowerDNS list zones failed: HTTP 401: "));
}

}  // namespace
}  // namespace tamrel::test
