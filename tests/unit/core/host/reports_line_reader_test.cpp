// Lines of an opened descriptor for the site reports: line ends, the last line without one,
// lines at and over the limit across block boundaries, and the tail's ring.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "core/host/line_reader.hpp"
#include "core/host/tail_descriptor.hpp"
#include "support/file_with.hpp"

namespace tamrel::host {
namespace {

// Reads until next() gives nothing, which happens at the end of the input and on an error alike,
// so failure() is asked afterwards to tell them apart. Lines read before an error are still
// returned.
std::vector<std::string> readAllLines(int fd, size_t maxLine, std::optional<Error>& failure) {
    LineReader reader(fd, maxLine);
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.emplace_back(*line);
    failure = reader.failure("f");
    return lines;
}

TEST(LineReader, LinesAcrossBlocks) {
    // Lines of every length around the 256 KiB block, so some straddle a block's end.
    std::string content;
    std::vector<std::string> expected;
    // 262144 is the block size, and 262143 fills a block exactly once its line feed is added.
    for (size_t n : {size_t{0}, size_t{1}, size_t{100000}, size_t{262143}, size_t{262144},
                     size_t{300000}, size_t{5}}) {
        // Each line repeats its own letter, from a to g, so bytes mixed up between neighbouring
        // lines would show.
        expected.push_back(std::string(n, static_cast<char>('a' + expected.size())));
        content += expected.back() + (n == 5 ? "\r\n" : "\n");
    }
    content += "last\r";
    expected.push_back("last");
    fs::UniqueFd fd = test::fileWith(content);
    std::optional<Error> failure;
    EXPECT_EQ(readAllLines(fd.get(), 300000, failure), expected);
    EXPECT_FALSE(failure);

    fs::UniqueFd again = test::fileWith(content);
    // One below the longest line: the five lines before it are returned, then reading stops, so
    // the short lines behind it are missing.
    std::vector<std::string> lines = readAllLines(again.get(), 299999, failure);
    EXPECT_EQ(lines.size(), 5u);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), "scan f: line too long");

    fs::UniqueFd empty = test::fileWith("");
    EXPECT_TRUE(readAllLines(empty.get(), 10, failure).empty());
    // The error of the previous read was still in this variable; a clean read has to clear it.
    EXPECT_FALSE(failure);
}

TEST(LineReader, TailKeepsTheLastLines) {
    std::string content;
    for (int i = 1; i <= 1234; ++i) content += std::to_string(i) + "\n";
    fs::UniqueFd fd = test::fileWith(content);
    // 1234 is not a multiple of 3, so a ring of three ends in mid-turn and its lines must be put
    // back in order.
    auto lines = tailDescriptor(fd.get(), "f", 3);
    ASSERT_TRUE(lines) << lines.error().text();
    EXPECT_EQ(*lines, (std::vector<std::string>{"1232", "1233", "1234"}));

    fs::UniqueFd shorter = test::fileWith("a\nb");
    EXPECT_EQ(tailDescriptor(shorter.get(), "f", 500).value(),
              (std::vector<std::string>{"a", "b"}));

    // One byte over the tail's line limit. The whole call fails, although the lines around it are
    // short and only the end was asked for.
    fs::UniqueFd tooLong = test::fileWith("a\n" + std::string(256 * 1024 + 1, 'x') + "\nb\n");
    auto failed = tailDescriptor(tooLong.get(), "/logs/x", 500);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "scan /logs/x: line too long");
}

}  // namespace
}  // namespace tamrel::host
