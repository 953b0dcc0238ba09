// The OPcache status script's answer as the agent reads it.
#include "runtimes/phpconfig/opcache_status.hpp"

#include <gtest/gtest.h>

namespace tamrel::runtimes {
namespace {

// Covers the two steps from the script's raw output to figures: fastCGIBody cuts the headers off,
// and decodeOpcacheStatus turns the remaining JSON into a status. It also compares the two forms
// of the script itself.
TEST(OpcacheStatus, BodyFollowsTheFirstBlankLine) {
    const std::string json = R"({"enabled":true})";
    EXPECT_EQ(fastCGIBody("Content-type: application/json\r\nX-A: 1\r\n\r\n" + json + "\n"), json);
    EXPECT_EQ(fastCGIBody("Content-type: application/json\n\n" + json), json);
    // Without a blank line the whole text counts as the body, trimmed at both ends.
    EXPECT_EQ(fastCGIBody("  " + json + "\n"), json);
    EXPECT_EQ(fastCGIBody("Status: 404\r\n\r\n"), "");
}

TEST(OpcacheStatus, DecodesTheScriptsObject) {
    auto status = decodeOpcacheStatus(
        R"({"enabled":true,"memory_used":100,"memory_free":28,"memory_wasted":0,
            "waste_percentage":0.5,"cached_scripts":3,"cache_hits":3,"cache_misses":1,
            "hit_rate":75})");
    ASSERT_TRUE(status) << status.error().text();
    // The script's object has no source, so it is filled in after decoding.
    status->source = "fpm";
    // hit_rate comes in as 75 and goes out as 75.0, because it is held as a floating-point number.
    EXPECT_EQ(dumpJson(toJson(*status)),
              R"({"enabled":true,"memory_used":100,"memory_free":28,"memory_wasted":0,)"
              R"("waste_percentage":0.5,"cached_scripts":3,"cache_hits":3,"cache_misses":1,)"
              R"("hit_rate":75.0,"source":"fpm"})");

    auto partial = decodeOpcacheStatus(R"({"enabled":false})");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->memoryUsed, 0);

    // Wrong types are refused rather than converted: 1 is no boolean, "3" no number and 1.5 no
    // integer.
    for (const char* bad : {"", "[]", "Warning: x", R"({"enabled":1})", R"({"cache_hits":"3"})",
                            R"({"memory_used":1.5})"}) {
        EXPECT_FALSE(decodeOpcacheStatus(bad)) << bad;
    }
}

TEST(OpcacheStatus, ScriptFormsDifferOnlyByTheOpeningTag) {
    // The command-line form goes to php -r, which takes code without an opening tag.
    EXPECT_EQ(opcacheStatusScriptFile(), "<?php\n" + std::string(opcacheStatusScriptCLI()) + "\n");
    EXPECT_FALSE(opcacheStatusScriptCLI().starts_with("<?php"));
}

}  // namespace
}  // namespace tamrel::runtimes
