/*
 * Feeds single lines of imapsync output to parseImapsyncLine, which reports a folder, a count of
 * imported messages, or neither. Lines are parsed on their own, with no state carried between
 * them.
 */
#include <gtest/gtest.h>

#include "mail/imports/imapsync_fallback.hpp"

namespace tamrel::mail {
namespace {

TEST(ImapsyncProgress, FolderAndCountComeFromTheirLines) {
    struct Case {
        const char* line;
        std::optional<std::string> folder;
        std::optional<std::int64_t> imported;
    };
    // The first bracket pair names the folder, so `[x] Folder [y]` gives `x`. Of several numbers
    // after `transferred` the last counts, so `5 then -3 and +9x` gives 9; a total of 0 is
    // reported as no count.
    for (const Case& c : {
             Case{"Folder [INBOX/Archiv] -> [INBOX/Archiv]", "INBOX/Archiv", std::nullopt},
             Case{"Host1 Folder [Sent] has 4 messages", "Sent", std::nullopt},
             Case{"Folder [unclosed", std::nullopt, std::nullopt},
             Case{"[x] Folder [y]", "x", std::nullopt},
             Case{"Messages transferred           : 37", std::nullopt, 37},
             Case{"Messages transferred : 0", std::nullopt, std::nullopt},
             Case{"12 of 40 transferred: 12msgs", std::nullopt, 12},
             Case{"transferred: 5 then -3 and +9x", std::nullopt, 9},
             Case{"Messages skipped : 37", std::nullopt, std::nullopt},
         }) {
        ImapsyncProgress p = parseImapsyncLine(c.line);
        EXPECT_EQ(p.folder, c.folder) << c.line;
        EXPECT_EQ(p.imported, c.imported) << c.line;
    }
}

}  // namespace
}  // namespace tamrel::mail
