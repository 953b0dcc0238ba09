/*
 * Registers routes through nested groups and serves fake requests to see which handler answers,
 * with what parameters, and what happens when none fits. Handlers answer with their own name, so
 * the body shows the route chosen. The fixture holds one route table whose paths overlap on
 * purpose, and tests that need middleware or failing registrations build their own router.
 * Redirects, plain 404 answers and the order of middleware are checked through the same serve()
 * call.
 */
#include <gtest/gtest.h>

#include "core/http/middleware.hpp"
#include "core/http/router.hpp"
#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

using test::FakeRequest;

// Each route answers its own name and the parameters it saw.
Handler named(std::string name) {
    return [name](Context& ctx) {
        std::string text = name;
        // Parameters are added in this fixed order and only when set, so an expected text such as
        // "users db_name=pg" also proves that the other two are empty.
        for (const char* p : {"domain", "db_name", "username"}) {
            if (!ctx.param(p).empty()) text += fmt::format(" {}={}", p, ctx.param(p));
        }
        ctx.text(200, "text/plain", text);
    };
}

class RouterTest : public ::testing::Test {
  protected:
    // The group objects end with this method, but their routes stay in the router. An empty path
    // registers the group's own prefix, so "databases" answers at /api/v1/databases without a
    // slash.
    void SetUp() override {
        RouteGroup api(router, "/api/v1");
        RouteGroup ssl = api.group("/ssl");
        ssl.get("/:domain/cert", named("cert"));
        ssl.get("/list", named("list"));
        ssl.del("/:domain", named("delete"));
        RouteGroup databases = api.group("/databases");
        databases.get("", named("databases"));
        databases.post("/pg", named("create-pg"));
        databases.get("/:db_name/users", named("users"));
        databases.get("/pg/status", named("pg-status"));
        api.get("/slices/metrics", named("metrics"));
        api.get("/slices/:username", named("slice"));
    }

    // The query goes into the shared request and the path into the context, as the router takes
    // them apart. Each call overwrites the query, so none is left over from the call before.
    Context call(Method method, std::string_view path, std::string rawQuery = "") {
        request.rawQueryText = std::move(rawQuery);
        Context ctx(method, path, request);
        router.serve(ctx);
        return ctx;
    }

    Router router;
    FakeRequest request;
};

TEST_F(RouterTest, FixedSegmentBeforeParameter) {
    struct Case {
        Method method;
        const char* path;
        const char* answer;
    };
    // Fixed segments are tried per method: "list" is fixed for GET only, so DELETE on the same
    // path takes it as the domain.
    const Case cases[] = {
        {Method::get, "/api/v1/ssl/list", "list"},
        {Method::get, "/api/v1/ssl/example.org/cert", "cert domain=example.org"},
        {Method::del, "/api/v1/ssl/list", "delete domain=list"},
        {Method::get, "/api/v1/slices/metrics", "metrics"},
        {Method::get, "/api/v1/slices/web1", "slice username=web1"},
        {Method::get, "/api/v1/databases", "databases"},
        {Method::get, "/api/v1/databases/pg/status", "pg-status"},
        // "pg" is fixed on the way to pg/status but gives way to the parameter for /users.
        {Method::get, "/api/v1/databases/pg/users", "users db_name=pg"},
        {Method::get, "/api/v1/databases/shop/users", "users db_name=shop"},
    };
    for (const Case& c : cases) {
        Context ctx = call(c.method, c.path);
        EXPECT_EQ(ctx.status(), 200) << c.path;
        EXPECT_EQ(ctx.responseBody(), c.answer) << c.path;
    }
}

TEST_F(RouterTest, TrailingSlashRedirects) {
    struct Case {
        Method method;
        const char* path;
        std::string query;
        int status;
        const char* location;
    };
    // GET is redirected with 301 and POST with 307, which makes the client repeat the method and
    // body. The path counts as already decoded: a literal "%0d" becomes "%250d", and a raw CR
    // becomes "%0D", so no line break gets into the Location header.
    const Case cases[] = {
        {Method::get, "/api/v1/ssl/list/", "", 301, "/api/v1/ssl/list"},
        {Method::post, "/api/v1/databases/pg/", "", 307, "/api/v1/databases/pg"},
        {Method::get, "/api/v1/databases/", "a=1&b=2", 301, "/api/v1/databases?a=1&b=2"},
        {Method::get, "/api/v1/ssl/a%0d%0ab/cert/", "", 301, "/api/v1/ssl/a%250d%250ab/cert"},
        {Method::get, "/api/v1/ssl/a\r\nb/cert/", "", 301, "/api/v1/ssl/a%0D%0Ab/cert"},
    };
    for (const Case& c : cases) {
        Context ctx = call(c.method, c.path, c.query);
        EXPECT_EQ(ctx.status(), c.status) << c.path;
        // The size is asserted because the next lines read element 0; it also shows that the
        // redirect sets no other header.
        ASSERT_EQ(ctx.responseHeaders().size(), 1u) << c.path;
        EXPECT_EQ(ctx.responseHeaders()[0].first, "Location");
        EXPECT_EQ(ctx.responseHeaders()[0].second, c.location) << c.path;
    }
}

TEST(RouterRedirect, TrailingSlashPassesTheRoutesTokenCheckFirst) {
    Router router;
    RouteGroup root(router, "");
    root.get("/health", named("health"));
    // The token check belongs to this group alone; /health is registered through a group without
    // middleware and stays open.
    RouteGroup api(router, "/api/v1", {bearerToken("secret")});
    api.get("/sites", named("sites"));
    struct Case {
        const char* path;
        const char* authorization;
        int status;
    } cases[] = {
        {"/api/v1/sites/", "", 401},  // no redirect tells a stranger the route exists
        {"/api/v1/sites/", "Bearer wrong", 401},
        {"/api/v1/sites/", "Bearer secret", 301},
        {"/health/", "", 301},  // public routes redirect as before
    };
    for (const Case& c : cases) {
        FakeRequest request;
        if (*c.authorization) request.headers["Authorization"] = c.authorization;
        Context ctx(Method::get, c.path, request);
        router.serve(ctx);
        EXPECT_EQ(ctx.status(), c.status) << c.path << " " << c.authorization;
        // Location must be there exactly when the status is 301, so a 401 may not carry it either.
        EXPECT_EQ(ctx.responseHeader("Location").has_value(), c.status == 301) << c.path;
    }
}

TEST_F(RouterTest, UnknownPathsAndMethodsAnswerPlain404) {
    // An empty segment does not fill a parameter, a further segment after a full match does not
    // fit, and a GET route answers neither HEAD nor POST.
    const std::pair<Method, const char*> cases[] = {
        {Method::get, "/api/v1/nothing"},      {Method::post, "/api/v1/ssl/list"},
        {Method::get, "/api/v1/ssl//cert"},    {Method::get, "/"},
        {Method::get, "/api/v1/ssl/x/cert/y"}, {Method::head, "/api/v1/ssl/list"},
    };
    for (const auto& [method, path] : cases) {
        Context ctx = call(method, path);
        EXPECT_EQ(ctx.status(), 404) << path;
        EXPECT_EQ(ctx.responseBody(), "404 page not found") << path;
    }
}

TEST_F(RouterTest, GlobalMiddlewareWrapsRoutesAndNotFound) {
    Router wrapped;
    std::vector<std::string> seen;
    wrapped.use([&](Context& ctx, const Handler& next) {
        seen.push_back("outer");
        next(ctx);
    });
    // Group middleware runs only for a route that matched: /api/y lies under the prefix, yet only
    // "outer" is recorded for it. The expected list has three entries from the hit and one from
    // the miss.
    RouteGroup api(wrapped, "/api", {[&](Context& ctx, const Handler& next) {
                       seen.push_back("group");
                       next(ctx);
                   }});
    api.get("/x", [&](Context& ctx) { seen.push_back("handler"); });
    Context hit(Method::get, "/api/x", request);
    wrapped.serve(hit);
    Context miss(Method::get, "/api/y", request);
    wrapped.serve(miss);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "group", "handler", "outer"}));
}

TEST(RouterRegistration, RefusesDuplicatesAndConflictingParameterNames) {
    Router router;
    router.handle(Method::get, "/a/:id", [](Context&) {});
    EXPECT_THROW(router.handle(Method::get, "/a/:id", [](Context&) {}), std::invalid_argument);
    // The parameter at one position must have the same name in all routes of a method, so ":name"
    // clashes with ":id" although the longer path is new.
    EXPECT_THROW(router.handle(Method::get, "/a/:name/b", [](Context&) {}), std::invalid_argument);
    router.handle(Method::post, "/a/:name", [](Context&) {});  // other method, own tree
}

}  // namespace
}  // namespace tamrel::http
