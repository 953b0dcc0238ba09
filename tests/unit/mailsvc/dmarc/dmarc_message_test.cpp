#include <string>

#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "mailsvc/dmarc/dmarc_drain.hpp"
#include "mailsvc/dmarc/dmarc_message.hpp"

namespace tamrel::mailsvc::dmarc {
namespace {

using text::encodeBase64;

TEST(DMARCMessage, ReportPartsAreFoundByTypeOrName) {
    const std::string gz("\x1f\x8b\x08\x00report", 10);
    const std::string message =
        "From: noreply@receiver.test\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed;\r\n boundary=\"b1\"\r\n\r\n"
        "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\nThis is a report.\r\n"
        "--b1\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; "
        "filename=\"dir/receiver!a.test!1!2.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        encodeBase64("PK\x03\x04zip") + "\r\n" +
        "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename=report.XML.gz\r\nContent-Transfer-Encoding: BASE64\r\n\r\n" +
        encodeBase64(gz).insert(4, "\r\n ") + "\r\n" +
        "--b1\r\nContent-Type: text/xml\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "<feedback a=3D\"1\">=\r\n</feedback>\r\n"
        "--b1\r\nContent-Type: application/gzip\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "not*base64!\r\n--b1--\r\n";
    const DMARCExtract found = extractDMARCAttachments(message);
    ASSERT_EQ(found.attachments.size(), 4u);
    EXPECT_FALSE(found.cut);
    EXPECT_EQ(found.attachments[0].Filename, "receiver!a.test!1!2.zip");
    EXPECT_EQ(found.attachments[0].DataB64, encodeBase64("PK\x03\x04zip"));
    EXPECT_EQ(found.attachments[1].Filename, "report.XML.gz");
    EXPECT_EQ(found.attachments[1].DataB64, encodeBase64(gz));
    EXPECT_EQ(found.attachments[2].Filename, "");
    EXPECT_EQ(found.attachments[2].DataB64, encodeBase64("<feedback a=\"1\"></feedback>"));
    EXPECT_EQ(found.attachments[3].DataB64, encodeBase64("not*base64!"))
        << "invalid Base64 is returned as it was read";
}

TEST(DMARCMessage, SinglePartBodiesAndMessagesWithoutReports) {
    const std::string gz("\x1f\x8b\x08\x00xyz", 7);
    DMARCExtract found = extractDMARCAttachments(
        "Content-Type: application/gzip\nContent-Transfer-Encoding: base64\n\n" + encodeBase64(gz) +
        "\n");
    ASSERT_EQ(found.attachments.size(), 1u);
    EXPECT_EQ(found.attachments[0].Filename, "");
    EXPECT_EQ(found.attachments[0].DataB64, encodeBase64(gz));

    EXPECT_TRUE(extractDMARCAttachments("Content-Type: text/plain\n\nhello\n").attachments.empty());
    EXPECT_TRUE(extractDMARCAttachments("Subject: no type\n\nhello\n").attachments.empty());
    EXPECT_TRUE(extractDMARCAttachments("garbage without headers").attachments.empty());
}

TEST(DMARCMessage, AReportBeyondTheLimitIsMarkedCut) {
    bool cut = false;
    const std::string big(dmarcAttachmentLimit + 1, 'x');
    auto a = attachmentFromPart("application/xml", "r.xml", "", big, cut);
    ASSERT_TRUE(a);
    EXPECT_TRUE(cut);
    cut = false;
    EXPECT_FALSE(attachmentFromPart("image/png", "r.png", "", "x", cut));
    EXPECT_FALSE(cut);
}

TEST(DMARCMessage, BatchSizeFallsBackTo200) {
    for (int bad : {0, -5, 1001}) EXPECT_EQ(dmarcBatchSize(bad), 200) << bad;
    EXPECT_EQ(dmarcBatchSize(1000), 1000);
    EXPECT_EQ(dmarcBatchSize(1), 1);
}

}  // namespace
}  // namespace tamrel::mailsvc::dmarc
