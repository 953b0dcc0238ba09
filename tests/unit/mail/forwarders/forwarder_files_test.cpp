/*
 * Checks two functions that turn typed mail addresses into stored text, working on strings alone.
 * One normalises a forwarder's destinations, the other rewrites the map of lists with restricted
 * senders, and both return no value for input they cannot use.
 */
#include <string>

#include <gtest/gtest.h>

#include "mail/forwarders/recipient_list.hpp"
#include "mail/forwarders/restricted_list_map.hpp"

namespace tamrel::mail {
namespace {

TEST(ForwarderFiles, DestinationListIsLoweredDeduplicatedAndJoined) {
    EXPECT_EQ(parseRecipientList("Ann@A.test;,, bob@b.test ann@a.test\n"),
              "ann@a.test, bob@b.test");
    EXPECT_EQ(parseRecipientList("ann@a.test, not an address"), std::nullopt);
    EXPECT_EQ(parseRecipientList(" ;,\t"), std::nullopt);
    // A line break only separates words, so "bcc:" is read as an address and its failure rejects
    // the whole input.
    EXPECT_EQ(parseRecipientList("ann@a.test\nbcc: x@y.test"), std::nullopt);
}

const std::string header =
    "# Managed by tamrel Sitedesk — <list address> <allowed senders, comma-separated>\n";

TEST(ForwarderFiles, RestrictedListMapChangesOnlyTheListsEntry) {
    const std::string old =
        "# my note\n"
        "\n"
        "  other@lists.test a@b.test\n"
        "LIST@lists.test old@b.test\n"
        "third@lists.test c@d.test\n";
    // The old entry is found in any letter case, removed, and written anew at the end. Other
    // entries keep their exact text, while old comments and blank lines give way to the header.
    // Unlike the destination list, bad words are skipped and duplicates stay.
    EXPECT_EQ(restrictedListMapText(old, " List@Lists.test ", "Al@X.test nonsense al@x.test"),
              header +
                  "  other@lists.test a@b.test\n"
                  "third@lists.test c@d.test\n"
                  "list@lists.test al@x.test,al@x.test\n");
    EXPECT_EQ(restrictedListMapText(old, "list@lists.test", ""),
              header + "  other@lists.test a@b.test\nthird@lists.test c@d.test\n")
        << "no senders: the list is open";
    EXPECT_EQ(restrictedListMapText(std::nullopt, "list@lists.test", "a@b.test;c@d.test"),
              header + "list@lists.test a@b.test,c@d.test\n");
    EXPECT_EQ(restrictedListMapText(old, "  ", "a@b.test"), std::nullopt);
}

}  // namespace
}  // namespace tamrel::mail
