/*
 * Renders one-line templates into a scratch directory through writeTemplate and checks the text,
 * file mode and error wording. The first test covers success for a new and an existing path, the
 * second a failed render and then a failed write.
 */
#include "core/tmpl/write_template.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::fileText;
using tamrel::test::modeOf;

TEST(WriteTemplate, WritesNewFilesWith0640AndKeepsTheModeOfExistingOnes) {
    tamrel::test::TempDir dir;
    auto tmpl = tmpl::Template::parse("site", "server_name {{.Domain}};\n");
    ASSERT_TRUE(tmpl) << tmpl.error().text();
    Json data{{"Domain", "example.test"}};

    ASSERT_TRUE(tmpl::writeTemplate(*tmpl, dir / "new.conf", data));
    EXPECT_EQ(fileText(dir / "new.conf"), "server_name example.test;\n");
    EXPECT_EQ(modeOf(dir / "new.conf"), 0640u);

    // These 44 bytes outlast the 26 rendered ones, so a write that did not truncate would leave a
    // tail for the comparison to find.
    std::string existing = dir.write("old.conf", "a much longer old content that must go away\n");
    ::chmod(existing.c_str(), 0644);
    ASSERT_TRUE(tmpl::writeTemplate(*tmpl, existing, data));
    EXPECT_EQ(fileText(existing), "server_name example.test;\n");
    EXPECT_EQ(modeOf(existing), 0644u);
}

TEST(WriteTemplate, LeavesTheFileAloneWhenRenderingFails) {
    tamrel::test::TempDir dir;
    auto tmpl = tmpl::Template::parse("site", "server_name {{.Missing}};\n");
    ASSERT_TRUE(tmpl);
    std::string existing = dir.write("site.conf", "old");
    // The data has no Missing key, so the call fails in rendering and the old content must
    // survive.
    auto result = tmpl::writeTemplate(*tmpl, existing, Json{{"Domain", "example.test"}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("render template to " + existing + ": "))
        << result.error().text();
    EXPECT_EQ(fileText(existing), "old");

    // Missing is supplied here, so rendering passes and the absent directory causes the error.
    auto unwritable = tmpl::writeTemplate(*tmpl, dir / "no-dir/site.conf", Json{{"Missing", "x"}});
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(
        unwritable.error().text().starts_with("write file " + (dir / "no-dir/site.conf") + ": "));
}

}  // namespace
}  // namespace tamrel
