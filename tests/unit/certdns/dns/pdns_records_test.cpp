// Zones and record sets as the panel gets them back from PowerDNS: the keys left out while
// empty, "records" written as null when absent, and only the known keys kept.
#include "certdns/dns/pdns_records.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tamrel::certdns {
namespace {

TEST(PdnsRecords, AnswerKeysLeaveOutWhatIsEmpty) {
    const PDNSRRset bare{.Name = "www.a.test.", .Type = "A", .TTL = 300};
    EXPECT_EQ(dumpJson(toJson(bare)),
              R"({"name":"www.a.test.","type":"A","ttl":300,"records":null})");

    PDNSRRset full = bare;
    full.Changetype = "REPLACE";
    full.Records = std::vector<PDNSRecord>{{.Content = "192.0.2.1", .Disabled = true}};
    full.Comments = {{.Content = "web", .Account = "panel", .ModifiedAt = 7}};
    const std::string fullJson =
        R"({"name":"www.a.test.","type":"A","ttl":300,"changetype":"REPLACE",)"
        R"("records":[{"content":"192.0.2.1","disabled":true}],)"
        R"("comments":[{"content":"web","account":"panel","modified_at":7}]})";
    EXPECT_EQ(dumpJson(toJson(full)), fullJson);
    full.Records->clear();
    EXPECT_NE(dumpJson(toJson(full)).find(R"("records":[],)"), std::string::npos);

    PDNSZone zone{.ID = "a.test.", .Name = "a.test.", .Kind = "Native", .Serial = 2026121601};
    EXPECT_EQ(dumpJson(toJson(zone)),
              R"({"id":"a.test.","name":"a.test.","kind":"Native","dnssec":false,)"
              R"("serial":2026121601})");
    zone.RRsets = {bare};
    EXPECT_EQ(dumpJson(toJson(zone)),
              R"({"id":"a.test.","name":"a.test.","kind":"Native","dnssec":false,)"
              R"("serial":2026121601,"rrsets":[{"name":"www.a.test.","type":"A","ttl":300,)"
              R"("records":null}]})");
}

// A new zone asks for empty lists of its own; masters and the SOA edit only when given.
TEST(PdnsRecords, NewZoneBodyNamesOnlyWhatIsSet) {
    const PDNSNewZone native{.Name = "a.test.", .Kind = "Native"};
    EXPECT_EQ(dumpJson(toJson(native)),
              R"({"name":"a.test.","kind":"Native","nameservers":[],"rrsets":[]})");
    const PDNSNewZone secondary{.Name = "a.test.",
                                .Kind = "Slave",
                                .Masters = {"192.0.2.53", "192.0.2.54:5300"},
                                .SOAEditAPI = "DEFAULT"};
    EXPECT_EQ(dumpJson(toJson(secondary)),
              R"({"name":"a.test.","kind":"Slave","nameservers":[],"rrsets":[],)"
              R"("masters":["192.0.2.53","192.0.2.54:5300"],"soa_edit_api":"DEFAULT"})");
}

// What PowerDNS sends back is read into the records and written without its other keys, an
// empty comment list left out.
TEST(PdnsRecords, AnswerOfPowerDnsKeepsKnownKeys) {
    auto zone = decodeObject<PDNSZone>(Json::parse(
        R"({"id":"a.test.","name":"a.test.","kind":"Master","dnssec":true,"serial":5,)"
        R"("url":"/api/v1/servers/localhost/zones/a.test.","rrsets":[{"name":"a.test.",)"
        R"("type":"NS","ttl":3600,"records":[{"content":"ns1.a.test.","disabled":false}],)"
        R"("comments":[]}]})"));
    ASSERT_TRUE(zone) << zone.error().text();
    EXPECT_EQ(dumpJson(toJson(*zone)),
              R"({"id":"a.test.","name":"a.test.","kind":"Master","dnssec":true,"serial":5,)"
              R"("rrsets":[{"name":"a.test.","type":"NS","ttl":3600,)"
              R"("records":[{"content":"ns1.a.test.","disabled":false}]}]})");
}

}  // namespace
}  // namespace tamrel::certdns
