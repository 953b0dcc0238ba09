/*
 * Checks small helpers that cut lines out of text, count processors, find the Debian codename and
 * make random hex. They are driven with fixed text where possible, so the result doesn't depend on
 * the host. The codename test uses a recorder in place of lsb_release, and there the lifetime of
 * one object decides whether an earlier answer is used again.
 */
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/cpu_cores.hpp"
#include "core/host/debian_codename.hpp"
#include "core/text/first_lines.hpp"
#include "core/text/last_line.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel {
namespace {

TEST(LastLine, ReturnsTheLastLineThatHoldsText) {
    struct Case {
        std::string_view output;
        std::string_view want;
    };
    // Lines that hold only blanks are passed over and the result is trimmed, so "b\r\n" gives "b".
    // Text without such a line gives an empty result.
    for (Case c :
         {Case{"first\nsecond\n", "second"}, Case{"first\n  last  \n\n \t\n\n", "last"},
          Case{"a\n   \nb\r\n", "b"}, Case{"only", "only"}, Case{" \n\t\n", ""}, Case{"", ""}}) {
        EXPECT_EQ(text::lastLine(c.output), c.want) << c.output;
    }
}

TEST(FirstLines, CutsBeforeTheNthLineFeedOrKeepsTheWholeText) {
    struct Case {
        std::string_view text;
        size_t n;
        std::string_view want;
    };
    // The cut drops the nth line feed itself: "\n\nx" with 2 leaves a single "\n". With fewer than
    // n line feeds the text comes back whole, and 0 gives nothing.
    for (Case c : {Case{"a\nb\nc\nd\ne\nf\ng\n", 5, "a\nb\nc\nd\ne"},
                   Case{"a\nb\nc\nd\ne\n", 5, "a\nb\nc\nd\ne"}, Case{"a\nb", 5, "a\nb"},
                   Case{"\n\nx", 2, "\n"}, Case{"a\nb", 0, ""}, Case{"", 3, ""}}) {
        EXPECT_EQ(text::firstLines(c.text, c.n), c.want) << c.text << " " << c.n;
    }
}

TEST(CountProcessors, CountsProcessorLinesAndNeverAnswersZero) {
    // A line of 70 KiB ends the count, so the processor line behind it is not seen and the answer
    // is 1, not 2.
    std::string longLine(70 * 1024, 'x');
    struct Case {
        std::string text;
        int want;
    };
    for (const Case& c : {
             Case{"processor\t: 0\nmodel name\t: X\n\nprocessor\t: 1\nmodel name\t: X\n", 2},
             Case{"model name\t: X\n", 1},
             Case{"", 1},
             Case{"processor\t: 0\n" + longLine + "\nprocessor\t: 1\n", 1},
         }) {
        EXPECT_EQ(host::countProcessors(c.text), c.want);
    }
    // This reads the real host, so only the lower bound can be checked.
    EXPECT_GE(host::cpuCores(), 1);
}

TEST(CodenameFromOsRelease, TakesTheUnindentedCodenameLineWithoutQuotes) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // With two codename lines the first one counts. An indented line is not taken, and without a
    // match the result is empty.
    for (Case c : {
             Case{"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_CODENAME=bookworm\n",
                  "bookworm"},
             Case{"VERSION_CODENAME=\"bookworm\"\nVERSION_CODENAME=trixie", "bookworm"},
             Case{"  VERSION_CODENAME=bookworm\n", ""},
             Case{"ID=debian\n", ""},
         }) {
        EXPECT_EQ(host::codenameFromOsRelease(c.text), c.want) << c.text;
    }
}

TEST(DebianCodename, AsksLsbReleaseOnceWhileRememberedAndFallsBackToOsRelease) {
    const std::vector<std::string> lsbRelease{"lsb_release", "-sc"};
    exec::RecordingRunner recorder;
    recorder.answer(lsbRelease, exec::RunResult{.exitCode = 0, .out = "trixie\n"});
    {
        // The object needs a name so that it lives to the end of the block; a temporary would be
        // gone before the first lookup.
        const host::RememberedCodename remembered;
        EXPECT_EQ(host::debianCodename("VERSION_CODENAME=bookworm\n"), "trixie");
        // The empty text offers no codename, so "trixie" can only come from lsb_release, and the
        // call count of 1 shows that the first answer was kept.
        EXPECT_EQ(host::debianCodename(""), "trixie");
        EXPECT_EQ(recorder.calls().size(), 1u);
    }
    // Outside the scope every call asks again; a failing lsb_release leaves os-release's name.
    recorder.answer(lsbRelease, exec::RunResult{.exitCode = 127, .out = ""});
    // The remembered "trixie" must not survive the block. The second recorded call shows that
    // lsb_release was asked again before the fallback.
    EXPECT_EQ(host::debianCodename("VERSION_CODENAME=bookworm\n"), "bookworm");
    EXPECT_EQ(recorder.calls().size(), 2u);
}

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByte) {
    std::string a = text::randomHex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    // Two draws of 16 random bytes match by chance about once in 2^128, so equal results would
    // mean the source repeats itself.
    EXPECT_NE(a, text::randomHex(16));
    EXPECT_EQ(text::randomHex(0), "");
}

}  // namespace
}  // namespace tamrel
