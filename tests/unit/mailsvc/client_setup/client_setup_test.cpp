/*
 * Tests what mail clients receive to set themselves up: autoconfig and autodiscover XML, the
 * mobileconfig profile and the welcome mail that carries it. The texts are built directly from an
 * address and a host, and the tests look for telling fragments or count them. EmailHandler is
 * called without a server, through a context built on a fake request, to check request limits and
 * refusals. A recurring concern is that values from outside are escaped or refused before they
 * enter a document, a header or a path.
 */
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/context.hpp"
#include "core/text/base64.hpp"
#include "core/text/xml_escape.hpp"
#include "mailsvc/client_setup/autoconfig_documents.hpp"
#include "mailsvc/client_setup/mobileconfig.hpp"
#include "mailsvc/client_setup/welcome_mail.hpp"
#include "mailsvc/services/mail_services_handler.hpp"
#include "support/fake_request.hpp"

namespace tamrel::mailsvc {
namespace {

// Counts occurrences that do not overlap, since the search resumes behind the last hit. The piece
// must not be empty, or the search would find the same position again without end.
int count(std::string_view text, std::string_view piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

TEST(MailAutoconfig, DomainComesFromTheAddressElseFromTheAutoconfigHost) {
    struct Case {
        std::string_view address, host, domain;
    };
    for (const Case& c : std::vector<Case>{
             {"anna@shop.example", "autoconfig.other.example", "shop.example"},
             {"a@b@shop.example", "", "shop.example"},
             {"anna@", "autoconfig.shop.example:8443", "shop.example"},
             {"", "autoconfig.shop.example", "shop.example"},
             {"no-at", "autoconfig.", ""},
             {"", "Autoconfig.shop.example", "Autoconfig.shop.example"},
             {"", "mail.shop.example:80", "mail.shop.example"},
         }) {
        EXPECT_EQ(autoconfigDomain(c.address, c.host), c.domain) << c.address << " " << c.host;
    }
}

TEST(MailAutoconfig, DocumentsCarryEveryValueEscapedOnce) {
    // An ampersand is escaped even where it already starts an entity: &amp; turns into &amp;amp;,
    // so input is treated as plain text and must be escaped just once.
    EXPECT_EQ(text::xmlEscape(R"(a&b<c>"d'&amp;)"), "a&amp;b&lt;c&gt;&quot;d&apos;&amp;amp;");
    const std::string config = autoconfigXML("o'neil&co.example", "mx.example");
    EXPECT_TRUE(
        config.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<clientConfig version=\"1.1\">\n"
                           "  <emailProvider id=\"o&apos;neil&amp;co.example\">\n"
                           "    <domain>o&apos;neil&amp;co.example</domain>\n"));
    // %EMAILADDRESS% must reach the client unchanged, as the client itself fills in the user's
    // address.
    EXPECT_NE(config.find("    <incomingServer type=\"imap\">\n"
                          "      <hostname>mx.example</hostname>\n"
                          "      <port>993</port>\n"
                          "      <socketType>SSL</socketType>\n"
                          "      <username>%EMAILADDRESS%</username>\n"),
              std::string::npos);
    EXPECT_TRUE(config.ends_with("    </outgoingServer>\n  </emailProvider>\n</clientConfig>\n"));

    const std::string discover = autodiscoverXML("a&b@x.example", "mx.example");
    EXPECT_TRUE(discover.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Autodiscover "));
    // The same login and server have to appear in two places of the document, so a count catches a
    // value filled in at only one of them.
    EXPECT_EQ(count(discover, "<LoginName>a&amp;b@x.example</LoginName>"), 2);
    EXPECT_EQ(count(discover, "<Server>mx.example</Server>"), 2);
}

// Opening and closing tags may differ in case, white space around the address is trimmed, and a
// second element is ignored. White space inside the address makes the result empty.
TEST(MailAutoconfig, AutodiscoverAddressIsTheFirstElementInAnyCase) {
    EXPECT_EQ(autodiscoverAddress("<Request><emailaddress>\n  anna@x.example </EMAILADDRESS>"
                                  "<EMailAddress>b@x.example</EMailAddress>"),
              "anna@x.example");
    EXPECT_EQ(autodiscoverAddress("<EMailAddress>a b@x</EMailAddress>"), "");
    EXPECT_EQ(autodiscoverAddress("no element"), "");
}

// Calls the handler directly, so the path is only data in the context and no routing takes place.
// The status and content type are checked here for both kinds of body, because an unusable body is
// still answered with a document.
std::string postAutodiscover(const std::string& body, std::string path) {
    test::FakeRequest request;
    request.bodyText = body;
    http::Context ctx(http::Method::post, path, request);
    EmailHandler{}.AutodiscoverXML(ctx);
    EXPECT_EQ(ctx.status(), 200);
    EXPECT_EQ(ctx.contentType(), "application/xml; charset=utf-8");
    return ctx.responseBody();
}

TEST(MailAutoconfig, AutodiscoverReadsNoFurtherThanItsLimit) {
    const std::string element = "<EMailAddress>anna@x.example</EMailAddress>";
    EXPECT_EQ(count(postAutodiscover(element, "/autodiscover/autodiscover.json"),
                    "<LoginName>anna@x.example</LoginName>"),
              2);
    // The padding fills the limit exactly, so the element begins at the first byte that is not
    // read. The answer then has empty login names instead of an error.
    const std::string late = std::string(autodiscoverBodyLimit, ' ') + element;
    EXPECT_EQ(
        count(postAutodiscover(late, "/autodiscover/autodiscover.xml"), "<LoginName></LoginName>"),
        2);
}

TEST(MobileconfigProfile, UUIDsAreStableVersionFourAndPerText) {
    const std::string first = stableUUID("mail:anna@x.example");
    EXPECT_EQ(first, stableUUID("mail:anna@x.example"));
    EXPECT_NE(first, stableUUID("mail:bert@x.example"));
    // The pattern must match the whole string. The fixed 4 is the version digit, and the digit
    // from 8 to b carries the UUID variant.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
}

// Ampersands and apostrophes are allowed because the profile escapes them. White space, line
// breaks, angle brackets, double quotes and an empty side of the @ are refused.
TEST(MobileconfigProfile, AddressCheck) {
    for (std::string_view good : {"anna@x.example", "a@b@x.example", "o'neil&co@x.example"}) {
        EXPECT_TRUE(validProfileAddress(good)) << good;
    }
    for (std::string_view bad : {"@x.example", "anna@", "anna", "an na@x.example",
                                 "anna@x.example<", "a\"b@x.example", "a\r\nb@x.example"}) {
        EXPECT_FALSE(validProfileAddress(bad)) << bad;
    }
}

TEST(MobileconfigProfile, GroupwareAddsTwoPayloadsAndEverythingIsEscaped) {
    // The ampersand in the address makes escaping visible: five escaped copies and no raw one.
    const std::string plain = mobileconfigText("o&co@x.example", "mx.example", false);
    EXPECT_EQ(count(plain, "<key>PayloadType</key>"), 2);
    EXPECT_EQ(count(plain, "o&amp;co@x.example"), 5);
    EXPECT_EQ(count(plain, "o&co"), 0);
    EXPECT_NE(plain.find("  <key>PayloadDisplayName</key><string>E-Mail — x.example</string>\n"),
              std::string::npos);
    EXPECT_NE(plain.find("      <key>IncomingMailServerUseSSL</key><true/>\n"), std::string::npos);
    // The identifier is derived from the raw address, not the escaped one.
    EXPECT_NE(plain.find(stableUUID("profile:o&co@x.example")), std::string::npos);

    const std::string full = mobileconfigText("anna@x.example", "mx.example", true);
    // With groupware on, the count of payload types rises from two to four.
    EXPECT_EQ(count(full, "<key>PayloadType</key>"), 4);
    EXPECT_NE(full.find("<string>E-Mail, Kalender &amp; Kontakte — x.example</string>"),
              std::string::npos);
    EXPECT_NE(full.find("      <key>CardDAVPrincipalURL</key>"
                        "<string>/SOGo/dav/anna@x.example/</string>\n"),
              std::string::npos);
    EXPECT_NE(full.find("<string>groupware.x.example</string>"), std::string::npos);
    EXPECT_NE(full.find(stableUUID("caldav:anna@x.example")), std::string::npos);
    EXPECT_TRUE(
        full.ends_with("  <key>PayloadVersion</key><integer>1</integer>\n</dict>\n"
                       "</plist>\n"));
}

// The domain becomes part of the name under which the signing certificate is looked up, so slashes
// and dots could lead to another lineage. The signing function refuses such a domain itself, and
// the handler answers 400 for addresses of that kind.
TEST(MobileconfigProfile, OnlyADomainNameNamesTheSigningLineage) {
    auto refused = signMobileconfig("<plist/>", "x.example/../tamrel-autoconfig-other.example");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid domain");

    for (std::string_view bad : {"a@x.example/../tamrel-autoconfig-o.example", "a@..", "@x"}) {
        test::FakeRequest request;
        request.queryValues["email"] = bad;
        http::Context ctx(http::Method::get, "/email/mobileconfig", request);
        EmailHandler{}.MobileconfigProfile(ctx);
        EXPECT_EQ(ctx.status(), 400) << bad;
        EXPECT_EQ(ctx.responseBody(), "a valid ?email= is required");
    }
}

// 152 is twice 76, so there is one break between the halves and none at the end; with 77 the last
// line holds a single character.
TEST(WelcomeMail, Chunk76CutsWithoutATrailingLineEnd) {
    EXPECT_EQ(chunk76(""), "");
    EXPECT_EQ(chunk76(std::string(152, 'a')), std::string(76, 'a') + "\r\n" + std::string(76, 'a'));
    EXPECT_EQ(chunk76(std::string(77, 'a')), std::string(76, 'a') + "\r\na");
}

TEST(WelcomeMail, HeaderTextIsEncodedWhenItNeedsIt) {
    EXPECT_EQ(encodeHeaderText("Welcome, Anna!"), "Welcome, Anna!");
    EXPECT_EQ(encodeHeaderText("Jörg"), "=?utf-8?Q?J=C3=B6rg?=");
    // A line break can never end the header and start one of the attacker's.
    EXPECT_EQ(encodeHeaderText("Hi\r\nBcc: x@evil.example"),
              "=?utf-8?Q?Hi=0D=0ABcc:_x@evil.example?=");
    // The wrapper takes 12 of the 75 characters, leaving 63. The text needs 60 + 6 + 60 = 126 once
    // ü is written as =C3=BC, so one word cannot hold it.
    const std::string longer = encodeHeaderText(std::string(60, 'a') + "ü" + std::string(60, 'b'));
    // Encoded words stay within 75 characters and never split a character.
    std::istringstream words(longer);
    // Splitting at white space yields the encoded words, as a space inside one would be written as
    // an underscore.
    int seen = 0;
    for (std::string word; words >> word; ++seen) {
        EXPECT_LE(word.size(), 75u);
        EXPECT_TRUE(word.starts_with("=?utf-8?Q?") && word.ends_with("?=")) << word;
    }
    EXPECT_GE(seen, 2);
    EXPECT_NE(longer.find("=C3=BC"), std::string::npos);
}

// An HTML text of white space alone adds no HTML part, and an empty sender name falls back to
// Webhosting. A given name is trimmed and encoded like other header text.
TEST(WelcomeMail, MessageHasThePartsAskedFor) {
    const std::string plainOnly =
        buildWelcomeMIME("x.example", "anna@x.example", "Willkommen", "Hallo", " \n", "");
    EXPECT_TRUE(
        plainOnly.starts_with("From: Webhosting <postmaster@x.example>\r\n"
                              "To: anna@x.example\r\nSubject: Willkommen\r\nDate: "));
    EXPECT_EQ(count(plainOnly, "Content-Type: text/plain; charset=utf-8\r\n"), 1);
    EXPECT_EQ(count(plainOnly, "text/html"), 0);
    EXPECT_NE(plainOnly.find("\r\n\r\n" + text::encodeBase64("Hallo") + "\r\n"), std::string::npos);
    EXPECT_NE(plainOnly.find("Content-Disposition: attachment; "
                             "filename=\"x.example.mobileconfig\"\r\n"),
              std::string::npos);
    EXPECT_TRUE(plainOnly.ends_with("--\r\n"));
    // A proper blank line reads \r\n\r\n, which holds no two adjacent line feeds; finding such a
    // pair would mean that bare line feeds got in.
    EXPECT_EQ(plainOnly.find("\n\n"), std::string::npos);
    std::smatch date;
    ASSERT_TRUE(std::regex_search(
        plainOnly, date,
        std::regex(
            R"(\r\nDate: [A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}\r\n)")));

    const std::string both =
        buildWelcomeMIME("x.example", "anna@x.example", "Hi", "Hallo", "<p>Hallo</p>", " Jörg ");
    EXPECT_TRUE(both.starts_with("From: =?utf-8?Q?J=C3=B6rg?= <postmaster@x.example>\r\n"));
    EXPECT_EQ(count(both, "Content-Type: text/html; charset=utf-8\r\n"), 1);
    // Two messages need different identifiers. If the header were absent, substr would throw, so
    // this also proves that it exists.
    EXPECT_NE(both.substr(both.find("Message-ID:"), 60),
              plainOnly.substr(plainOnly.find("Message-ID:"), 60));
}

}  // namespace
}  // namespace tamrel::mailsvc
