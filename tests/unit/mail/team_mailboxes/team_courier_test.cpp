/*
 * Covers the checks in front of sharing a mailbox and the conversion of Courier subscription
 * lists. Rights tiers and folder names are matched strictly and refused otherwise, while the
 * conversion tolerates stray spaces and blank lines.
 */
#include <string>

#include <gtest/gtest.h>

#include "mail/courier/courier_convert.hpp"
#include "mail/team_mailboxes/shared_folders.hpp"

namespace tamrel::mail {
namespace {

TEST(TeamMailboxes, RightsTiersAreExact) {
    EXPECT_EQ(sharedMailboxRights("read").value(), (std::vector<std::string>{"lookup", "read"}));
    EXPECT_EQ(sharedMailboxRights("full").value().size(), 8u);
    // Tiers are case sensitive, and an empty one gets no default.
    for (std::string_view tier : {"Full", "", "admin"}) {
        auto refused = sharedMailboxRights(tier);
        ASSERT_FALSE(refused) << tier;
        EXPECT_EQ(refused.error().text(), "unknown rights tier \"" + std::string(tier) + "\"");
    }
    // The refused tier is quoted with escapes, so a line break in it shows as a backslash and an n
    // and the message stays on one line.
    EXPECT_EQ(sharedMailboxRights("a\"b\n").error().text(), R"(unknown rights tier "a\"b\n")");
}

TEST(TeamMailboxes, OnlyTopLevelFoldersThatCannotReadAsOptions) {
    auto request = [](std::string owner, std::string folder) {
        return sharedFolderRequest{.Owner = std::move(owner), .Folder = std::move(folder)};
    };
    for (const std::string& folder :
         std::vector<std::string>{"INBOX", "Team Sales", "a_b-c", std::string(64, 'x')}) {
        EXPECT_TRUE(request("o@t.test", folder).validOwnerFolder()) << folder;
    }
    // The length limit lies between 64 and 65 characters. A leading dash could be read as a
    // command option, and dots and slashes could stand for a folder hierarchy.
    for (const std::string& folder :
         std::vector<std::string>{"", "a.b", "a/b", "-x", "--help", std::string(65, 'x'), "ä"}) {
        EXPECT_FALSE(request("o@t.test", folder).validOwnerFolder()) << folder;
    }
    // The folder is fine here, so the refusal comes from the owner.
    EXPECT_FALSE(request("not-an-address", "Team").validOwnerFolder());
    EXPECT_EQ(sharedMailboxSnippet.size(), 511u);
}

TEST(CourierConversion, SubscriptionsDropTheInboxPrefix) {
    // The bare INBOX, blank lines and a prefix with nothing behind it vanish. Only the first
    // prefix is cut, so Archive.2020 keeps its dot, and the repeated Sent is not merged.
    EXPECT_EQ(courierSubscriptions("INBOX\nINBOX.Sent\n  INBOX.Archive.2020 \n\nDrafts\nINBOX.\n"
                                   "INBOX.Sent"),
              "Sent\nArchive.2020\nDrafts\nSent\n");
    EXPECT_EQ(courierSubscriptions("INBOX\n\n"), std::nullopt);
    EXPECT_EQ(courierSubscriptions(""), std::nullopt);
}

}  // namespace
}  // namespace tamrel::mail
