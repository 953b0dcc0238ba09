#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"
#include "mailsvc/groupware/sso_page.hpp"
#include "mailsvc/groupware/sso_token.hpp"
#include "support/fake_request.hpp"

namespace tamrel::mailsvc::groupware {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* agentToken = "panel-and-agent-share-this-token";

std::string toBase64URL(const std::string& bytes) {
    std::string text = text::encodeBase64(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// A token as the panel makes it: nonce, AES-256-GCM ciphertext and tag under SHA-256(key).
std::string sealToken(const std::string& payload, const std::string& key = agentToken) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char nonce[12];
    RAND_bytes(nonce, sizeof nonce);
    std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
    std::string cipher(payload.size(), '\0');
    unsigned char tag[16];
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, digest, nonce);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                      reinterpret_cast<const unsigned char*>(payload.data()),
                      static_cast<int>(payload.size()));
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    return toBase64URL(out + cipher + std::string(reinterpret_cast<char*>(tag), 16));
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(GroupwareSSOToken, OpensThePanelsTokenAndRefusesEverythingElse) {
    const std::string good = sealToken(R"({"e":"anna@example.test","p":"s3cret","x":1900000000})");
    auto opened = decryptSSOToken(good, agentToken);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->email, "anna@example.test");
    EXPECT_EQ(opened->password, "s3cret");
    EXPECT_EQ(opened->expiry, 1900000000);

    const std::string tooShort = toBase64URL("0123456789a");
    struct Case {
        std::string token;
        const char* error;
    };
    for (const Case& c : {
             Case{sealToken(R"({"x":1})", "another-agent-token"), "decrypt: "},
             Case{good.substr(0, good.size() - 1), ""},
             Case{good + "=", "decode token: "},
             Case{"ab+/" + good.substr(4), "decode token: "},
             Case{tooShort, "token too short"},
             Case{sealToken("not json"), ""},
             Case{sealToken(R"({"x":"soon"})"), ""},
         }) {
        auto refused = decryptSSOToken(c.token, agentToken);
        ASSERT_FALSE(refused) << c.token;
        EXPECT_THAT(refused.error().text(), StartsWith(c.error)) << c.token;
    }

    auto noExpiry = decryptSSOToken(sealToken(R"({"e":"a@b.test","q":1})"), agentToken);
    ASSERT_TRUE(noExpiry);
    EXPECT_EQ(noExpiry->expiry, 0);
}

TEST(GroupwareSSOPage, ValuesStayInsideTheirScriptLiterals) {
    struct Case {
        const char* value;
        const char* literal;
    };
    for (const Case& c : {
             Case{"a@b.test", R"("a@b.test")"},
             Case{"</script><script>alert(1)</script>",
                  R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
             Case{"x\"y\\z\nw&v", R"("x\"y\\z\nw\u0026v")"},
             Case{"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
         }) {
        EXPECT_EQ(scriptStringLiteral(c.value), c.literal);
    }
    const std::string page = ssoLoginPage(scriptStringLiteral("</script>"), R"("pw")");
    EXPECT_THAT(
        page,
        HasSubstr(R"(body: JSON.stringify({userName: "\u003c/script\u003e", password: "pw"}))"));
    EXPECT_THAT(page, HasSubstr("<html lang=\"de\">"));
    EXPECT_THAT(page, HasSubstr("<title>Webmail wird geladen…</title>"));
    EXPECT_THAT(page, HasSubstr(R"(window.location.replace("/SOGo/"))"));
}

class GroupwareSSORoute : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("AGENT_TOKEN", agentToken, 1); }
    void TearDown() override { ::unsetenv("AGENT_TOKEN"); }

    http::Context call(test::FakeRequest& request) {
        http::Context ctx(http::Method::get, "/groupware-sso", request);
        handler.GroupwareSSOLogin(ctx);
        return ctx;
    }
    http::Context callWith(test::FakeRequest& request, const std::string& token) {
        request.queryValues["s"] = token;
        return call(request);
    }

    SiteHandler handler;
};

TEST_F(GroupwareSSORoute, AnswersEachCaseInPlainTextAndAcceptsATokenOnce) {
    const std::string payload =
        Json{{"e", "anna@example.test"}, {"p", "pw</script>"}, {"x", nowSeconds() + 60}}.dump();
    struct Case {
        std::optional<std::string> token;
        int status;
        const char* body;
    };
    for (const Case& c : {
             Case{std::nullopt, 400, "missing token"},
             Case{"", 400, "missing token"},
             Case{sealToken(payload, "other"), 403, "Ungültiger oder abgelaufener Token."},
             Case{std::string(5000, 'A'), 403, "Ungültiger oder abgelaufener Token."},
             Case{sealToken(R"({"e":"a@b.test","p":"x"})"), 410,
                  "Token abgelaufen. Bitte erneut versuchen."},
         }) {
        test::FakeRequest request;
        if (c.token) request.queryValues["s"] = *c.token;
        http::Context ctx = call(request);
        EXPECT_EQ(ctx.status(), c.status) << c.token.value_or("(none)");
        EXPECT_EQ(ctx.responseBody(), c.body);
        EXPECT_EQ(ctx.contentType(), "text/plain; charset=utf-8");
    }

    const std::string token = sealToken(payload);
    test::FakeRequest first;
    http::Context page = callWith(first, token);
    ASSERT_EQ(page.status(), 200) << page.responseBody();
    EXPECT_EQ(page.contentType(), "text/html; charset=utf-8");
    EXPECT_EQ(page.responseHeader("Cache-Control"), "no-store");
    EXPECT_EQ(page.responseHeader("Referrer-Policy"), "no-referrer");
    EXPECT_THAT(page.responseBody(),
                HasSubstr(R"("anna@example.test", password: "pw\u003c/script\u003e")"));

    test::FakeRequest second;
    EXPECT_EQ(callWith(second, token).status(), 403);
    // A token just made for the same user is a new one.
    test::FakeRequest third;
    EXPECT_EQ(callWith(third, sealToken(payload)).status(), 200);

    ::unsetenv("AGENT_TOKEN");
    test::FakeRequest unconfigured;
    EXPECT_EQ(callWith(unconfigured, token).status(), 500);
    test::FakeRequest missing;
    EXPECT_EQ(call(missing).status(), 400);
}

TEST(GroupwareSSOTokens, RemembersATokenUntilItsExpiry) {
    UsedSSOTokens used;
    EXPECT_TRUE(used.claim("t1", 100, 50));
    EXPECT_FALSE(used.claim("t1", 100, 60));
    EXPECT_TRUE(used.claim("t2", 100, 60));
    // Past its expiry the digest is dropped; the expiry check refuses the token before this.
    EXPECT_TRUE(used.claim("t1", 100, 101));
}

}  // namespace
}  // namespace tamrel::mailsvc::groupware
