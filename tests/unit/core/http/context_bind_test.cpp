// Binding a JSON body, answering 400 with the binding's error when it does not bind.
#include <gtest/gtest.h>

#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

struct Account {
    std::string username;
    int port = 0;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &Account::username),
                          field("port", &Account::port)};
    }
};

TEST(ContextBind, BindJsonOr400AnswersTheBindingErrorWithTheHandlersMessage) {
    test::FakeRequest request;
    request.bodyText = R"({"port":"x"})";
    Context ctx(Method::post, "/x", request);
    // Binds the same body directly to learn the error text, so the test does not depend on its
    // wording. The body has no username and gives port as a string.
    auto expected = bindJson<Account>(request.bodyText);
    ASSERT_FALSE(expected);

    EXPECT_FALSE(ctx.bindJsonOr400<Account>("Ungültige Anfrage"));
    EXPECT_EQ(ctx.status(), 400);
    // Compares the whole body, which fixes the three keys and shows that the handler's message
    // stands beside the binding error and does not replace it.
    EXPECT_EQ(ctx.responseBody(), dumpJson(Json{{"data", nullptr},
                                                {"error", expected.error().text()},
                                                {"message", "Ungültige Anfrage"}}));

    test::FakeRequest plain;
    plain.bodyText = "not json";
    Context unnamed(Method::post, "/x", plain);
    EXPECT_FALSE(unnamed.bindJsonOr400<Account>());
    // Looks only for the default message, since the error text for broken JSON is not what this
    // case is about.
    EXPECT_NE(unnamed.responseBody().find(R"("message":"Invalid request body")"), std::string::npos)
        << unnamed.responseBody();
}

TEST(ContextBind, BindJsonOr400BindsAGoodBodyAndAnswersNothing) {
    test::FakeRequest request;
    request.bodyText = R"({"username":"web1","port":8080})";
    Context ctx(Method::post, "/x", request);
    auto bound = ctx.bindJsonOr400<Account>();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->username, "web1");
    EXPECT_EQ(bound->port, 8080);
    // On success the answer is still open, so the handler can write its own.
    EXPECT_FALSE(ctx.written());
}

}  // namespace
}  // namespace tamrel::http
