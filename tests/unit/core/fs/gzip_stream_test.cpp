/*
 * Packs text with GzipWriter, unpacks it again and compares, then feeds the reading side input
 * that is foreign, cut or damaged. The gzip helper collects the writer's output through a
 * callback, and its result is a full stream only after finish().
 */
#include "core/fs/gzip_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "support/gunzip_text.hpp"

namespace tamrel::fs {
namespace {

using test::fileWith;
using test::gunzip;

std::string gzip(std::string_view text) {
    std::string out;
    GzipWriter writer([&](std::string_view b) { out.append(b); });
    EXPECT_TRUE(writer.write(text));
    EXPECT_TRUE(writer.finish());
    return out;
}

TEST(Gzip, RoundTripsLargeTextAndConcatenatedMembers) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    std::string packed = gzip(text);
    EXPECT_LT(packed.size(), text.size() / 4);
    EXPECT_EQ(gunzip(packed).value(), text);
    // Two complete streams set one after the other must read as one text, not end after the first.
    EXPECT_EQ(gunzip(gzip("one;\n") + gzip("two;\n")).value(), "one;\ntwo;\n");
    EXPECT_EQ(gunzip(gzip("")).value(), "");
}

TEST(Gzip, RefusesWhatIsNoGzipAndReportsACutStream) {
    struct Case {
        std::string bytes, error;
    } refused[] = {
        {"", "EOF"},
        {"CREATE TABLE t (i int);\n", "gzip: invalid header"},
        {"\x1f\x8b\x08\x00", "unexpected EOF"},
    };
    for (const Case& c : refused) {
        fs::UniqueFd fd = fileWith(c.bytes);
        // The header is already read in open, so these inputs fail there and no read is needed.
        auto reader = GzipReader::open(fd.get());
        ASSERT_FALSE(reader) << c.error;
        EXPECT_EQ(reader.error().text(), c.error);
    }
    std::string packed = gzip(std::string(200000, 'x') + "tail");
    // A gzip member ends in a four-byte checksum and a four-byte length. Cutting six bytes leaves
    // half the checksum, so the compressed data is whole and only the trailer is short.
    auto cut = gunzip(std::string_view(packed).substr(0, packed.size() - 6));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "unexpected EOF");
    std::string damaged = packed;
    damaged[damaged.size() - 5] ^= 0x55;  // the checksum
    EXPECT_FALSE(gunzip(damaged));
}

}  // namespace
}  // namespace tamrel::fs
