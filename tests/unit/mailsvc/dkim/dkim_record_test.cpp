#include <gtest/gtest.h>

#include "mailsvc/dkim/dkim_keys.hpp"

namespace tamrel::mailsvc::dkim {
namespace {

TEST(DKIMRecord, QuotedPiecesAreJoinedAndBareTextKept) {
    EXPECT_EQ(parseDKIMTxtValue("mail._domainkey IN TXT ( \"v=DKIM1; k=rsa; \"\n\t\"p=MIIB\"\n"
                                "\t\"IjAN\" ) ;\n"),
              "v=DKIM1; k=rsa; p=MIIBIjAN");
    EXPECT_EQ(parseDKIMTxtValue("  v=DKIM1; p=abc \n"), "v=DKIM1; p=abc");
    EXPECT_EQ(normaliseDKIMDomain("  Example.COM. "), "example.com");
    EXPECT_EQ(normaliseDKIMDomain("example.com.."), "example.com.");
    EXPECT_EQ(normaliseDKIMSelector(" Mail "), "mail");
}

}  // namespace
}  // namespace tamrel::mailsvc::dkim
