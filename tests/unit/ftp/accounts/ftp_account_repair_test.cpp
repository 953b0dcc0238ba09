/*
 * Feeds a text in passwd format and an owner lookup to withRepairedFTPOwners, then compares the
 * returned text byte for byte and checks who is listed as repaired or refused. The first text
 * mixes lines that must change with lines that must pass through. The second call gets a text that
 * needs no repair.
 */
#include "ftp/accounts/ftp_account_repair.hpp"

#include <gtest/gtest.h>

namespace tamrel::ftp {
namespace {

TEST(FTPAccountRepair, AccountsOfACustomerTakeItsIdsAndOwnGroupAndNothingElseChanges) {
    // alice is uid 1001 with her own group 1001; bob's home cannot be given an owner.
    FTPHomeOwnerLookup lookup = [](const std::string& home) -> Result<FTPOwner> {
        // The slash after alice keeps the match to paths below that folder; a home under
        // /var/www/customers/alice2 would get the error.
        if (home.starts_with("/var/www/customers/alice/")) return FTPOwner{1001, 1001};
        return fail("not a customer's home");
    };
    // old has 33 for both ids and grp only for its group, so both become 1001:1001. other has uid
    // 1002, neither 33 nor alice's 1001, so it stays as it is and lands in neither list. short
    // ends after its ids and has no home to look up.
    const std::string passwd =
        "# admin's note\n"
        "old:$6$h:33:33:FTP User:/var/www/customers/alice/public_html:/bin/false\n"
        "grp:$6$h:1001:33:FTP User:/var/www/customers/alice/shop:/bin/false\n"
        "good:$6$h:1001:1001:FTP User:/var/www/customers/alice/x:/bin/false\n"
        "other:$6$h:1002:33:FTP User:/var/www/customers/alice/x:/bin/false\n"
        "bob:$6$h:33:33:FTP User:/var/www/customers/bob/public_html:/bin/false\n"
        "short:$6$h:33:33\n";
    FTPOwnerRepairs repairs;
    EXPECT_EQ(withRepairedFTPOwners(passwd, lookup, repairs),
              "# admin's note\n"
              "old:$6$h:1001:1001:FTP User:/var/www/customers/alice/public_html:/bin/false\n"
              "grp:$6$h:1001:1001:FTP User:/var/www/customers/alice/shop:/bin/false\n"
              "good:$6$h:1001:1001:FTP User:/var/www/customers/alice/x:/bin/false\n"
              "other:$6$h:1002:33:FTP User:/var/www/customers/alice/x:/bin/false\n"
              "bob:$6$h:33:33:FTP User:/var/www/customers/bob/public_html:/bin/false\n"
              "short:$6$h:33:33\n");
    ASSERT_EQ(repairs.repaired.size(), 2u);
    EXPECT_EQ(repairs.repaired[0].user, "old");
    EXPECT_EQ(repairs.repaired[1].user, "grp");
    // bob runs as the web server and cannot be moved: the repair reports it.
    ASSERT_EQ(repairs.refused.size(), 1u);
    EXPECT_EQ(repairs.refused[0].user, "bob");
    EXPECT_EQ(repairs.refused[0].why.text(), "not a customer's home");

    // Emptied so that the checks below speak of this call alone. The text has no final newline,
    // and the result must not gain one.
    repairs = {};
    std::string again = withRepairedFTPOwners(
        "good:$6$h:1001:1001:FTP User:/var/www/customers/alice/x:/bin/false", lookup, repairs);
    EXPECT_TRUE(repairs.repaired.empty());
    EXPECT_TRUE(repairs.refused.empty());
    EXPECT_EQ(again, "good:$6$h:1001:1001:FTP User:/var/www/customers/alice/x:/bin/false");
}

}  // namespace
}  // namespace tamrel::ftp
