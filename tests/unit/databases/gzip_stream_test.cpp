/*
 * Packs text with GzipWriter and reads it back with GzipReader, which takes a file descriptor, so
 * fileWith first puts the bytes into a temporary file. gunzip stops at the first error, whether it
 * comes from open or from a later next. The refusal test covers both: bad headers fail in open,
 * while a cut or damaged end shows only during reading.
 */
#include "databases/gzip_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"

namespace tamrel::databases {
namespace {

// An unnamed temporary file holding `bytes`, read from its start.
fs::UniqueFd fileWith(std::string_view bytes) {
    // With O_TMPFILE no name has to be removed: the file goes when its descriptor closes.
    fs::UniqueFd fd(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Writing leaves the offset at the end, so without the seek back the reader would find no
    // bytes.
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

std::string gzip(std::string_view text) {
    std::string out;
    GzipWriter writer([&](std::string_view b) { out.append(b); });
    EXPECT_TRUE(writer.write(text));
    // The checksum and length go out at the end, so out is a whole gzip member only after finish.
    EXPECT_TRUE(writer.finish());
    return out;
}

Result<std::string> gunzip(std::string_view bytes) {
    fs::UniqueFd fd = fileWith(bytes);
    auto reader = GzipReader::open(fd.get());
    if (!reader) return std::unexpected(reader.error());
    std::string out;
    // An empty piece marks the end of the stream; a failure can still come after good pieces, and
    // out is then dropped.
    for (;;) {
        auto piece = reader->next();
        if (!piece) return std::unexpected(piece.error());
        if (piece->empty()) return out;
        out.append(*piece);
    }
}

TEST(Gzip, RoundTripsLargeTextAndConcatenatedMembers) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    std::string packed = gzip(text);
    EXPECT_LT(packed.size(), text.size() / 4);
    EXPECT_EQ(gunzip(packed).value(), text);
    // Gzip allows members one after another, so the end of the first must not end the reading.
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
        auto reader = GzipReader::open(fd.get());
        ASSERT_FALSE(reader) << c.error;
        EXPECT_EQ(reader.error().text(), c.error);
    }
    std::string packed = gzip(std::string(200000, 'x') + "tail");
    // The trailer has eight bytes, checksum then length. Cutting six leaves all the packed data
    // and two checksum bytes, and this still has to be an error.
    auto cut = gunzip(std::string_view(packed).substr(0, packed.size() - 6));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "unexpected EOF");
    std::string damaged = packed;
    damaged[damaged.size() - 5] ^= 0x55;  // the checksum
    EXPECT_FALSE(gunzip(damaged));
}

}  // namespace
}  // namespace tamrel::databases
