#include "core/http/content_disposition.hpp"

#include <gtest/gtest.h>

namespace tamrel::http {
namespace {

TEST(ContentDisposition, QuotesPlainNamesAndEncodesTheRest) {
    EXPECT_EQ(attachmentDisposition("report.pdf"), "attachment; filename=\"report.pdf\"");
    EXPECT_EQ(attachmentDisposition("a \"b\"\\c.txt"),
              "attachment; filename=\"a \\\"b\\\"\\\\c.txt\"");
    EXPECT_EQ(attachmentDisposition("Grüße 1.txt"),
              "attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe+1.txt");
    // A line feed in a name must not end the header line.
    EXPECT_EQ(attachmentDisposition("a\r\nSet-Cookie: x"),
              "attachment; filename*=UTF-8''a%0D%0ASet-Cookie%3A+x");
}

}  // namespace
}  // namespace tamrel::http
