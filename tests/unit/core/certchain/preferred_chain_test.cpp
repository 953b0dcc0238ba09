#include "core/certchain/preferred_chain.hpp"

#include <gtest/gtest.h>

namespace tamrel {
namespace {

struct PinCase {
    const char* name;
    const char* before;
    const char* after;  // nullptr: the file is left alone
};

class PinPreferredChain : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinPreferredChain, RewritesOnlyTheFirstSection) {
    auto got = pinPreferredChain(GetParam().before);
    if (GetParam().after == nullptr) {
        EXPECT_FALSE(got.has_value()) << *got;
    } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, GetParam().after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinPreferredChain,
    ::testing::Values(
        PinCase{"HeaderInTheMiddleKeepsFinalLineEnd",
                "version = 2.1.0\narchive_dir = /a\n[renewalparams]\nauthenticator = nginx\n",
                "version = 2.1.0\narchive_dir = /a\n[renewalparams]\n"
                "preferred_chain = ISRG Root X1\nauthenticator = nginx\n"},
        PinCase{"HeaderWithSurroundingBlanksAndCrlf", "x = 1\r\n  [renewalparams] \r\nk = v",
                "x = 1\r\n  [renewalparams] \r\npreferred_chain = ISRG Root X1\nk = v"},
        PinCase{"SecondHeaderUntouched", "[renewalparams]\na = 1\n[renewalparams]\nb = 2\n",
                "[renewalparams]\npreferred_chain = ISRG Root X1\na = 1\n[renewalparams]\nb = 2\n"},
        PinCase{"NoHeaderAppendsSectionAfterEmptyLine", "version = 2.1.0\n",
                "version = 2.1.0\n\n[renewalparams]\npreferred_chain = ISRG Root X1"},
        PinCase{"NoHeaderNoFinalLineEnd", "version = 2.1.0",
                "version = 2.1.0\n[renewalparams]\npreferred_chain = ISRG Root X1"},
        PinCase{"EmptyFile", "", "\n[renewalparams]\npreferred_chain = ISRG Root X1"},
        PinCase{"HeaderInsideALineIsNoHeader", "# see [renewalparams]\n",
                "# see [renewalparams]\n\n[renewalparams]\npreferred_chain = ISRG Root X1"},
        PinCase{"CommentedChoiceLeftAlone", "[renewalparams]\n# preferred_chain = DST Root\n",
                nullptr},
        PinCase{"ChosenChainLeftAlone", "[renewalparams]\npreferred_chain = Other\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel
