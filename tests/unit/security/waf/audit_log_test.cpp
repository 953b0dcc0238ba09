/*
 * Builds ModSecurity audit logs in memory and checks which transactions the parser turns into
 * entries, what it fills in, and how it filters, sorts and pages them. A Txn describes one
 * transaction, render writes it out as boundary-marked parts with lines from message in part H,
 * and parse runs the text through a real descriptor. The tests with several transactions give each
 * its own URI, so uris reduces a page to a list that shows both selection and order. Logs are
 * rendered oldest first, while the default page is newest first, which is why several queries ask
 * for asc.
 */
#include "security/waf/audit_log.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamrel::security::waf {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The page for `log` read through a descriptor, as the route reads the file.
AuditLogPage parse(const std::string& log, AuditLogQuery query = {}) {
    // An anonymous memory file leaves no path to clean up. The write moves the offset to the end,
    // so without the rewind a reader starting at the current offset would find nothing.
    int fd = ::memfd_create("audit", MFD_CLOEXEC);
    // A short write is reported here and not later as missing entries.
    EXPECT_EQ(::write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    ::lseek(fd, 0, SEEK_SET);
    AuditLogPage page = parseModsecAuditLogFromReader(fd, query);
    ::close(fd);
    return page;
}

// A part H message line as the module writes it.
std::string message(int id, const std::string& msg, const std::string& data = "",
                    const std::string& severity = "2") {
    std::string line = fmt::format(
        "ModSecurity: Warning. Matched \"Operator `Rx' with parameter `x' against variable "
        "`ARGS:q'\" [file \"/usr/share/modsecurity-crs/rules/R.conf\"] [line \"1\"] [id \"{}\"] "
        "[rev \"\"] [msg \"{}\"] ",
        id, msg);
    // With no data the whole field is left out, not written empty. The ver field below puts OWASP
    // into every line, which the text filter test relies on.
    if (!data.empty()) line += fmt::format("[data \"{}\"] ", data);
    return line +
           fmt::format("[severity \"{}\"] [ver \"OWASP_CRS/3.3.4\"] [maturity \"0\"]", severity);
}

// The id marks the boundaries, h holds the raw lines of part H, and z set to false leaves out the
// closing boundary to imitate a transaction that was never finished.
struct Txn {
    std::string id;
    std::string uri = "/";
    std::string host = "site.test";
    std::vector<std::string> h;
    std::string client = "203.0.113.9";
    bool z = true;
};

std::string render(const Txn& t) {
    // Placeholder 0 is used for the four boundaries and for the tail of the transaction's unique
    // id. Part F carries a Host header of its own, so a parser that took headers from any part
    // would report the wrong host.
    std::string out = fmt::format(
        "---{0}---A--\n[15/Dec/2026:21:00:00 +0000] 1765832400.{0} {1} 51234 127.0.0.1 80\n"
        "---{0}---B--\nGET {2} HTTP/1.1\nUser-Agent: curl/7.88.1\nHost: {3}\nAccept: */*\n\n"
        "---{0}---F--\nHTTP/1.1 403\nHost: not-the-request.test\n\n---{0}---H--\n",
        t.id, t.client, t.uri, t.host);
    for (const std::string& line : t.h) out += line + "\n";
    out += "\n";
    if (t.z) out += fmt::format("---{}---Z--\n\n", t.id);
    return out;
}

std::string render(const std::vector<Txn>& txns) {
    std::string out;
    for (const Txn& t : txns) out += render(t);
    return out;
}

std::vector<std::string> uris(const AuditLogPage& page) {
    std::vector<std::string> out;
    for (const WAFLogEntry& e : page.entries) out.push_back(e.URI);
    return out;
}

TEST(AuditLog, TakesEachFieldFromItsPart) {
    // This log uses CRLF line ends, an oddly cased header name, two Host headers, two rule
    // messages and two Action lines, so the checks below show which of the duplicates counts.
    std::string log =
        "---kLR8RITd---A--\r\n"
        "[15/Dec/2026:21:00:00 +0000] 176583240011.123456 198.51.100.7 51234 127.0.0.1 80\r\n"
        "---kLR8RITd---B--\r\n"
        "GET /?id=1%27%20or%20%271%27=%271 HTTP/1.1\r\n"
        "hOsT:   Shop.Test:8080  \r\n"
        "Host: second.test\r\n"
        "---kLR8RITd---H--\r\n" +
        message(942100, "SQL Injection Attack Detected via libinjection",
                "Matched Data: s&sos found within ARGS:id: 1' or '1'='1") +
        "\r\n" + message(949110, "Inbound Anomaly Score Exceeded (Total Score: 5)") +
        "\r\nAction: Intercepted (phase 1)\r\nAction: Intercepted (phase 2)\r\n"
        "---kLR8RITd---Z--\r\n";
    AuditLogPage page = parse(log);
    ASSERT_EQ(page.total, 1u);
    const WAFLogEntry& e = page.entries.at(0);
    EXPECT_EQ(e.Timestamp, "15/Dec/2026:21:00:00 +0000");
    EXPECT_EQ(e.ClientIP, "198.51.100.7");
    EXPECT_EQ(e.Method, "GET");
    EXPECT_EQ(e.URI, "/?id=1%27%20or%20%271%27=%271");
    // The first Host header counts, its name matched in any case; the blanks around the value go,
    // while its letter case and port stay.
    EXPECT_EQ(e.Host, "Shop.Test:8080");
    // The first message with a rule id supplies id, text, severity and data; the later 949110
    // score line does not replace it.
    EXPECT_EQ(e.RuleID, 942100);
    EXPECT_EQ(e.RuleMsg, "SQL Injection Attack Detected via libinjection");
    EXPECT_EQ(e.Severity, "2");
    EXPECT_EQ(e.MatchedData, "Matched Data: s&sos found within ARGS:id: 1' or '1'='1");
    // For Action it is the other way round: the last line counts, so phase 2 replaces phase 1.
    EXPECT_EQ(e.Action, "Intercepted (phase 2)");
}

TEST(AuditLog, TransactionsWithoutRuleOrBoundaryAndDamagedInput) {
    // A message without id, then the first one with an id decides; id 0 and no id are dropped.
    Txn first{.id = "AAAA1111",
              .uri = "/first",
              .h = {"Message: Warning. [msg \"no id yet\"]", message(930100, "Path Traversal"),
                    message(920350, "Host header is a numeric IP address")}};
    Txn zero{.id = "AAAA2222", .uri = "/zero", .h = {message(0, "zero")}};
    Txn none{.id = "AAAA3333", .uri = "/none", .h = {"Apache-Handler: proxy"}};
    // No Z boundary: the next transaction's first boundary ends it.
    Txn open{.id = "AAAA4444", .uri = "/open", .h = {message(913100, "Scanner")}, .z = false};
    Txn last{.id = "AAAA5555", .uri = "/last", .h = {message(920280, "Missing Host")}};
    std::string log = "stray line before any boundary\n" + render({first, zero, none, open, last}) +
                      "lines after Z are dropped\n";
    AuditLogPage page = parse(log, {.order = "asc"});
    // Five transactions go in; /zero and /none are dropped before counting, so they are missing
    // from the total as well as from the entries.
    EXPECT_EQ(page.total, 3u);
    EXPECT_THAT(uris(page), ElementsAre("/first", "/open", "/last"));
    EXPECT_EQ(page.entries[0].RuleID, 930100);
    EXPECT_EQ(page.entries[0].RuleMsg, "Path Traversal");
    EXPECT_EQ(page.entries[0].Host, "site.test");  // part F's header is not the request's

    // A line over 256 KiB ends the reading: what came before counts, the transaction in
    // progress is finished as at the end of the input.
    std::string cut =
        render(first) +
        render(Txn{.id = "BBBB1111", .uri = "/cut", .h = {message(941100, "XSS")}, .z = false}) +
        std::string(300 * 1024, 'x') + "\n" +
        render(Txn{.id = "BBBB2222", .uri = "/after", .h = {message(1, "x")}});
    EXPECT_THAT(uris(parse(cut, {.order = "asc"})), ElementsAre("/first", "/cut"));
    EXPECT_EQ(parse("").total, 0u);
}

TEST(AuditLog, DomainAndTextFilters) {
    // The digits 9421 sit in a different field each time: in C1's rule id 942100, in C3's URI and
    // in C5's message. C5's own id, 941100, does not contain them.
    std::string log = render({
        Txn{.id = "C1", .uri = "/a", .host = "Shop.TEST", .h = {message(942100, "SQLi")}},
        Txn{.id = "C2", .uri = "/b", .host = "shop.test:8443", .h = {message(930120, "LFI")}},
        Txn{.id = "C3", .uri = "/x9421", .host = "blog.test", .h = {message(913100, "Scan")}},
        Txn{.id = "C4",
            .uri = "/d",
            .host = "blog.test",
            .h = {message(920280, "Missing")},
            .client = "10.9.42.1"},
        Txn{.id = "C5", .uri = "/e", .host = "blog.test", .h = {message(941100, "XSS 9421")}},
    });
    // The domain is compared in any case but as a whole, port included: Shop.TEST matches,
    // shop.test:8443 does not.
    AuditLogPage shop = parse(log, {.domain = "shop.test"});
    EXPECT_EQ(shop.total, 1u);
    EXPECT_THAT(uris(shop), ElementsAre("/a"));

    // Four digits: the rule id, the URI, the message; client address and host are searched too.
    EXPECT_THAT(uris(parse(log, {.text = "9421", .order = "asc"})),
                ElementsAre("/a", "/x9421", "/e"));
    EXPECT_THAT(uris(parse(log, {.text = "10.9.42", .order = "asc"})), ElementsAre("/d"));
    // Text needs just a part of a field, so shop.test:84 finds the host with port 8443 that the
    // domain filter passed over.
    EXPECT_THAT(uris(parse(log, {.text = "SHOP.test:84"})), ElementsAre("/b"));
    EXPECT_THAT(uris(parse(log, {.text = "sqli"})), ElementsAre("/a"));
    // Severity and matched data are not searched.
    EXPECT_EQ(parse(log, {.text = "OWASP"}).total, 0u);
}

TEST(AuditLog, OrderAndPaging) {
    std::vector<Txn> txns;
    // Two ids occur twice, at 0 and 2 and at 1 and 4, to give the sort equal keys.
    const int ids[] = {942100, 913100, 942100, 920280, 913100};
    for (int i = 0; i < 5; ++i) {
        txns.push_back(Txn{.id = fmt::format("D{}", i),
                           .uri = fmt::format("/{}", i),
                           .host = fmt::format("h{}.test", 5 - i),
                           .h = {message(ids[i], "m")}});
    }
    std::string log = render(txns);
    struct Case {
        AuditLogQuery query;
        std::vector<std::string> want;
    };
    // By rule id descending, 942100 gives /2 then /0, 920280 gives /3, and 913100 gives /4 then
    // /1; offset 1 with limit 2 cuts /0 and /3 out of that. A sort key without an order sorts
    // ascending, and so does the unknown order sideways, since hosts run from h5 at /0 down to h1
    // at /4. The key method falls back to time: every request is a GET, and sorting equal keys
    // would have left /4 first.
    for (const Case& c : {
             Case{{}, {"/4", "/3", "/2", "/1", "/0"}},
             Case{{.order = "asc"}, {"/0", "/1", "/2", "/3", "/4"}},
             Case{{.sortKey = "timestamp", .order = "desc"}, {"/4", "/3", "/2", "/1", "/0"}},
             Case{{.sortKey = "method", .order = "asc"}, {"/0", "/1", "/2", "/3", "/4"}},
             // Equal keys stay newest first in both directions.
             Case{{.sortKey = "rule_id", .order = "desc"}, {"/2", "/0", "/3", "/4", "/1"}},
             Case{{.sortKey = "rule_id"}, {"/4", "/1", "/3", "/2", "/0"}},
             Case{{.sortKey = "host", .order = "sideways"}, {"/4", "/3", "/2", "/1", "/0"}},
             Case{{.sortKey = "rule_id", .order = "desc", .limit = 2, .offset = 1}, {"/0", "/3"}},
             Case{{.limit = 2, .offset = 4}, {"/0"}},
             Case{{.limit = 50, .offset = 5}, {}},
         }) {
        AuditLogPage page = parse(log, c.query);
        EXPECT_EQ(uris(page), c.want)
            << c.query.sortKey << " " << c.query.order << " " << c.query.offset;
        // The total ignores paging: it stays 5 even when offset 5 leaves the page empty.
        EXPECT_EQ(page.total, 5u);
    }
}

}  // namespace
}  // namespace tamrel::security::waf
