/*
 * Checks that the decoder takes standard padded base64, with line breaks allowed between groups,
 * and refuses other input instead of returning a partial result.
 */
#include "core/text/base64.hpp"

#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(DecodeBase64, DecodesPaddedStandardTextAndSkipsLineBreaks) {
    struct Case {
        std::string_view encoded;
        std::string_view want;
    };
    for (Case c : {Case{"", ""}, Case{"YQ==", "a"}, Case{"YWI=", "ab"}, Case{"YWJj", "abc"},
                   Case{"+/+/", "\xfb\xff\xbf"}, Case{"YWJj\r\nZGVm\nZw==\n", "abcdefg"}}) {
        auto got = text::decodeBase64(c.encoded);
        ASSERT_TRUE(got) << c.encoded;
        EXPECT_EQ(*got, c.want) << c.encoded;
    }
}

TEST(DecodeBase64, RefusesWhatIsNotPaddedStandardBase64) {
    // Padding may only complete the last group of four, so "YQ==YQ==" fails. "-_-_" uses the URL
    // alphabet, and blanks and tabs are not skipped as line breaks are.
    for (std::string_view bad : {"YQ", "YWI", "Y", "YQ=", "Y===", "====", "YQ==YQ==", "YQ=a",
                                 "YWJj=", "-_-_", "YW Jj", "YWJj\t", "not base64!"}) {
        EXPECT_FALSE(text::decodeBase64(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel
