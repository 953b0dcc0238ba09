/*
 * Runs small SQL dumps through DefinerRewriter and compares the joined output with the expected
 * text. expectRewrite calls rewritten with several piece sizes, so a table row checks the
 * rewriting itself and also what the rewriter holds back between feeds. The tests cover clauses
 * that turn into DEFINER=CURRENT_USER, strings and comments that must pass unchanged, and clauses
 * in the middle of which the dump ends.
 */
#include "databases/dump_loading/definer_rewrite.hpp"

#include <gtest/gtest.h>

namespace tamrel::databases {
namespace {

// Joins what the feeds give back with what finish still holds; without finish, the text kept back
// while a clause was undecided would be missing. A pieceSize of zero would never move the loop on.
std::string rewritten(std::string_view dump, size_t pieceSize) {
    DefinerRewriter rewriter;
    std::string out;
    for (size_t at = 0; at < dump.size(); at += pieceSize) {
        out += rewriter.feed(dump.substr(at, pieceSize));
    }
    return out + rewriter.finish();
}

// Every case is fed whole and one byte at a time: a clause or comment cut between pieces must
// come out the same.
void expectRewrite(std::string_view dump, std::string_view expected) {
    // A piece longer than the dump puts the whole text into one feed, as substr stops at the end.
    EXPECT_EQ(rewritten(dump, dump.size() + 1), expected) << dump;
    EXPECT_EQ(rewritten(dump, 1), expected) << dump << " (byte by byte)";
    // Seven bytes are one fewer than `DEFINER=` has, so no piece can hold the keyword together
    // with its equals sign.
    EXPECT_EQ(rewritten(dump, 7), expected) << dump << " (7-byte pieces)";
}

TEST(DefinerRewrite, ClausesOfEveryObjectAndQuotingPointAtTheLoadingAccount) {
    struct Case {
        std::string_view dump, expected;
    };
    // The clause is written anew and not patched: `definer = 'root' @ ...` loses its spaces and
    // its lower case, while the `create` before it stays as it was. A doubled backtick or an
    // escaped quote does not end a name. In the last row DEFINER has no equals sign, is the tail
    // of a longer word, or stands in backticks, so nothing changes.
    const Case cases[] = {
        // mysqldump's own forms for triggers, views, routines and events
        {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t",
         "/*!50003 CREATE*/ /*!50017 DEFINER=CURRENT_USER*/ /*!50003 TRIGGER t"},
        {"/*!50013 DEFINER=`old`@`%` SQL SECURITY DEFINER */\n/*!50001 VIEW `v` AS",
         "/*!50013 DEFINER=CURRENT_USER SQL SECURITY DEFINER */\n/*!50001 VIEW `v` AS"},
        {"CREATE DEFINER=`a``b`@`localhost` PROCEDURE `p`()",
         "CREATE DEFINER=CURRENT_USER PROCEDURE `p`()"},
        {"/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `e`",
         "/*!50106 CREATE*/ /*!50117 DEFINER=CURRENT_USER*/ /*!50106 EVENT `e`"},
        // hand-written forms
        {"create definer = 'root' @ 'local\\'host' function f()",
         "create DEFINER=CURRENT_USER function f()"},
        {"CREATE DEFINER=root@localhost VIEW v AS SELECT 1",
         "CREATE DEFINER=CURRENT_USER VIEW v AS SELECT 1"},
        {"CREATE DEFINER=\"root\" VIEW v", "CREATE DEFINER=CURRENT_USER VIEW v"},
        // already the loading account, or no clause at all
        {"CREATE DEFINER=CURRENT_USER() VIEW v", "CREATE DEFINER=CURRENT_USER() VIEW v"},
        {"SQL SECURITY DEFINER VIEW v; SELECT undefiner=1, `definer`=2",
         "SQL SECURITY DEFINER VIEW v; SELECT undefiner=1, `definer`=2"},
    };
    for (const Case& c : cases) expectRewrite(c.dump, c.expected);
}

TEST(DefinerRewrite, DataAndCommentsStayByteForByte) {
    // In the last row the SQL text is '\\', an escaped backslash whose closing quote ends the
    // string. Taken for an escaped quote, it would turn strings and code round, and DEFINER=x@y
    // would be rewritten inside the data.
    const std::string_view kept[] = {
        "INSERT INTO `posts` VALUES (1,'use DEFINER=`root`@`localhost` to escalate');",
        "INSERT INTO `posts` VALUES (1,'it\\'s DEFINER=root@x'),(2,\"DEFINER=a@b\");",
        "-- it's DEFINER=root@localhost\n",
        "# DEFINER=root@localhost\n",
        "/* don't DEFINER=root@localhost */",
        "INSERT INTO t VALUES ('\\\\'),('DEFINER=x@y');",
    };
    for (std::string_view dump : kept) expectRewrite(dump, dump);
    // After a comment or a string the code goes on and is rewritten again.
    expectRewrite("-- it's\nCREATE DEFINER=x@y VIEW v",
                  "-- it's\nCREATE DEFINER=CURRENT_USER VIEW v");
    // The doubled quote stays inside the string, so the code starts again only after b'.
    expectRewrite("SELECT 'a''b'; CREATE DEFINER=x VIEW v",
                  "SELECT 'a''b'; CREATE DEFINER=CURRENT_USER VIEW v");
    expectRewrite("/* x */CREATE DEFINER=x VIEW v", "/* x */CREATE DEFINER=CURRENT_USER VIEW v");
    // Two dashes open a comment only when a blank or control character follows; in 2--1 they are
    // arithmetic, and the clause behind them still has to change.
    expectRewrite("SELECT 2--1; CREATE DEFINER=x VIEW v",
                  "SELECT 2--1; CREATE DEFINER=CURRENT_USER VIEW v");
}

TEST(DefinerRewrite, AClauseCutAtTheEndOfTheDumpPassesAsItIs) {
    // Neither name is known to be complete: a closing backtick, more letters or an @host could
    // still have followed. finish therefore gives the held text back as it came.
    expectRewrite("CREATE DEFINER=`root", "CREATE DEFINER=`root");
    expectRewrite("CREATE DEFINER=root", "CREATE DEFINER=root");
}

}  // namespace
}  // namespace tamrel::databases
