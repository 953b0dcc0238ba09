// The certificate query routes over Let's Encrypt lineages and custom pairs made with openssl.
#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

// Puts certificates straight into the two directories the agent reads, without certbot, and checks
// what the list, info and cert routes make of them. The tests share the directories, and the list
// test expects them empty at first, so it has to run before the one that adds both.test.
constexpr const char* live = "/etc/letsencrypt/live/";
constexpr const char* custom = "/etc/ssl/certs/custom/";

class CertQueries : public AgentSuite {};

TEST_F(CertQueries, ListIsEmptyWithoutCertificatesThenLetsEncryptBeforeCustom) {
    HttpResponse r = client->get("/api/v1/ssl/list");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":[],"error":null,"message":"OK"})");

    // The lineage is b.test and the custom pair a.test, so sorting by name alone would put them
    // the other way round from what is expected below.
    ASSERT_FALSE(makeTestCert(live + std::string("b.test"), "b.test", {"b.test"}).certPath.empty());
    // The README directory holds a valid certificate, so it can be left out of the list only
    // because of its name.
    makeTestCert(live + std::string("README"), "readme.test", {"readme.test"});
    makeTestCert(custom + std::string("a.test"), "A.Test", {"a.test", "www.a.test"});
    shell(std::string("mkdir -p ") + custom + "broken.test && echo junk > " + custom +
          "broken.test/fullchain.pem");
    // A link to a lineage is no lineage of its own.
    shell(std::string("ln -s ") + live + "b.test " + live + "linked.test");

    r = client->get("/api/v1/ssl/list");
    ASSERT_EQ(r.status, 200) << r.body;
    Json list = r.json()["data"];
    // Five entries exist by now: b.test, README, a.test, broken.test and linked.test. The middle
    // one of the custom pairs has junk for a certificate, and two remain after the exclusions.
    ASSERT_EQ(list.size(), 2u) << r.body;
    EXPECT_EQ(list[0]["domain"], "b.test");
    EXPECT_EQ(list[0]["cert_type"], "letsencrypt");
    EXPECT_EQ(list[0]["key_path"], "/etc/letsencrypt/live/b.test/privkey.pem");
    EXPECT_EQ(list[0]["san_names"], Json::array());
    EXPECT_EQ(list[1]["domain"], "a.test");
    EXPECT_EQ(list[1]["cert_type"], "custom");
    EXPECT_EQ(list[1]["san_names"], Json::array({"www.a.test"}));
    EXPECT_EQ(list[1].size(), 7u);
}

TEST_F(CertQueries, LetsEncryptWinsAndAnUnreadableKeyFallsBackForThePEMsOnly) {
    // Both pairs are for the same name but are generated separately, so comparing PEM text tells
    // which one was returned.
    auto le = makeTestCert(live + std::string("both.test"), "both.test", {"both.test"});
    auto own = makeTestCert(custom + std::string("both.test"), "both.test", {"both.test"});
    HttpResponse r = client->get("/api/v1/ssl/both.test/info");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["cert_type"], "letsencrypt");
    r = client->get("/api/v1/ssl/both.test/cert");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"]["cert_pem"], runShell("cat " + le.certPath).output);

    // The lineage's key is gone: the PEMs come from the custom pair, the description still from
    // the lineage, whose key it does not read.
    shell("rm " + le.keyPath);
    r = client->get("/api/v1/ssl/both.test/cert");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"]["key_pem"], runShell("cat " + own.keyPath).output);
    EXPECT_EQ(client->get("/api/v1/ssl/both.test/info").json()["data"]["cert_type"], "letsencrypt");
}

TEST_F(CertQueries, RefusedAndMissingDomains) {
    // Malformed names get 400 before any lookup result matters, well-formed unknown ones 404. The
    // two routes word the 404 error differently, so whole bodies are compared.
    struct Case {
        std::string path;
        long status;
        std::string body;
    } cases[] = {
        {"/api/v1/ssl/bad_name.test/cert", 400,
         R"({"data":null,"error":"invalid domain","message":""})"},
        {"/api/v1/ssl/-lead.test/info", 400,
         R"({"data":null,"error":"invalid domain","message":""})"},
        {"/api/v1/ssl/none.test/cert", 404,
         R"({"data":null,"error":"no certificate found","message":"Kein Zertifikat gefunden"})"},
        {"/api/v1/ssl/none.test/info", 404,
         R"({"data":null,"error":"not found","message":"Kein Zertifikat gefunden"})"},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
}

}  // namespace
}  // namespace tamrel::test
