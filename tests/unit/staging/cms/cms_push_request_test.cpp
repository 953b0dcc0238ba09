// The bodies of the two CMS push-to-live routes: one record, keyed by each CMS's folder key.
#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "staging/cms/cms_push_request.hpp"

namespace tamrel::staging {
namespace {

template <class Request>
void expectBody(const char* pathKey) {
    const std::string body = std::string(R"({"linux_username":"alice","document_root":"/d",")") +
                             pathKey +
                             R"(":"/blog","production_url":"https://a.test",)"
                             R"("staging_path":"/s","staging_url":"https://s.a.test",)"
                             R"("production_db":"live","staging_db":"copy","sync_files":true,)"
                             R"("sync_db":true})";
    auto bound = bindJson<Request>(body);
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(bound->appPath, "/blog");
    EXPECT_EQ(dumpJson(toJson(*bound)), body);

    // the folder key is optional; the later required keys are checked in their order
    auto missing = bindJson<Request>(R"({"linux_username":"alice","document_root":"/d",)"
                                     R"("production_url":"https://a.test","staging_path":"/s"})");
    EXPECT_EQ(missing.error().text(), R"(field "staging_url" is required)");
    auto wrong = bindJson<Request>(
        std::string(R"({"linux_username":"alice","document_root":"/d",")") + pathKey + R"(":1})");
    EXPECT_EQ(wrong.error().text(),
              std::string("field \"") + pathKey + "\": cannot bind JSON number into a string");
}

TEST(CMSPushRequest, BodyKeys) {
    expectBody<WPPushRequest>("wp_path");
    expectBody<JoomlaPushRequest>("joomla_path");
}

}  // namespace
}  // namespace tamrel::staging
