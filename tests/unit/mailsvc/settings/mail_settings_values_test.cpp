/*
 * Checks the small parsers and formatters behind the mail pages: rspamd thresholds, the mail
 * queue, rspamd's counters and the outbound counts per user. Most take a text and return a value,
 * so odd input can be given directly; only the last test runs a command, through a recorder. The
 * recurring question is what bad input does: it may be skipped, replaced by a default, end the
 * reading or refuse the whole.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/queue/mail_queue.hpp"
#include "mailsvc/settings/rspamd_actions.hpp"
#include "mailsvc/settings/rspamd_values.hpp"
#include "mailsvc/stats/mail_stats.hpp"
#include "mailsvc/stats/outbound_stats.hpp"

namespace tamrel::mailsvc {
namespace {

TEST(RspamdValues, ReadsTheFirstLineThatGivesANumber) {
    const std::string gatewayFile =
        "# tamrel — Spam action thresholds\ngreylist = 4;\nadd_header = 6;\nreject = 12;\n";
    EXPECT_EQ(parseRspamdValue(gatewayFile, "reject"), 12);
    EXPECT_EQ(parseRspamdValue(gatewayFile, "greylist"), 4);
    EXPECT_EQ(parseRspamdValue(gatewayFile, "add_header"), 6);
    // The first line matches but gives no number, so the search goes on. "rejected" begins with
    // the key and is taken as a match, which yields 7.5.
    EXPECT_EQ(parseRspamdValue("  reject = null;\nrejected = 7.5 ;\n", "reject"), 7.5);
    // A commented line and one without an equals sign do not count. The result is then 0, which
    // cannot be told apart from a threshold set to 0.
    EXPECT_EQ(parseRspamdValue("# reject = 3;\nreject 4\n", "reject"), 0);
    EXPECT_EQ(parseRspamdValue("reject = -2.5", "reject"), -2.5);
    EXPECT_EQ(parseRspamdValue("", "reject"), 0);
}

TEST(RspamdValues, ScoresCarryOneDigitRoundedHalfToEven) {
    EXPECT_EQ(rspamdScore(15), "15.0");
    EXPECT_EQ(rspamdScore(6.5), "6.5");
    // 7.25 is exact in binary and so a true tie, which goes to the even digit 2.
    EXPECT_EQ(rspamdScore(7.25), "7.2");
    EXPECT_EQ(rspamdScore(7.35), "7.3");  // 7.35 is stored a little below
    EXPECT_EQ(rspamdScore(-3), "-3.0");
    EXPECT_EQ(rspamdActionsText({}),
              "# rspamd action thresholds — managed by tamrel\nreject = 0.0;\ngreylist = 0.0;\n"
              "add_header = 0.0;\n");
}

TEST(MailQueue, ListsDecodableLinesInOrderUpToAnOverlongOne) {
    Json entries =
        parseQueueEntries("{\"queue_id\":\"A1\"}\nnot json\n\n  {\"queue_id\":\"B2\"}  \n7");
    // The 7 at the end is valid JSON but not an object, so it is dropped like the undecodable
    // line.
    EXPECT_EQ(entries, Json::parse(R"([{"queue_id":"A1"},{"queue_id":"B2"}])"));
    EXPECT_EQ(parseQueueEntries(""), Json::array());

    const std::string longLine = "{\"r\":\"" + std::string(queueLineLimit, 'x') + "\"}";
    // The line is eight characters longer than the limit. It is not skipped but ends the reading:
    // the entry before it is kept, and the one after it is lost although it is well formed.
    entries = parseQueueEntries("{\"n\":1}\n" + longLine + "\n{\"n\":3}\n");
    EXPECT_EQ(entries, Json::parse(R"([{"n":1}])"));
    EXPECT_EQ(queueLines("a\n\n b \n").size(), 2u);
}

TEST(MailQueue, QueueIDsAreHexadecimalOnly) {
    for (const char* id : {"ABCDEF0123", "abcdef", "4F2A1B"}) EXPECT_TRUE(isQueueID(id)) << id;
    // ALL fails because L is no hexadecimal digit, which matters as Postfix's postsuper takes that
    // word for every queued message. A leading dash could pass for an option, and the final line
    // break shows that the whole string is checked.
    for (const char* id :
         {"", "ALL", "4F2A1G", "4F-2A", "4F/2A", "4F 2A", "-d", "4F\n", "4F\xc3\xa4"}) {
        EXPECT_FALSE(isQueueID(id)) << id;
    }
}

TEST(MailStats, RspamdCountersAreReadByKeyAndRefusedWhenMistyped) {
    auto stat = rspamdStatFrom(
        R"({"version":"3.4","uptime":12,"scanned":5,"spam_count":2,"ham_count":3,"connections":9,"actions":{}})");
    ASSERT_TRUE(stat);
    EXPECT_EQ(toJson(*stat).dump(),
              R"({"scanned":5,"spam_count":2,"ham_count":3,"learned_spam":0,"learned_ham":0,)"
              R"("total_learns":0,"connections":9,"uptime":12,"version":"3.4"})");
    // A null counts like a missing key and leaves the default, whereas a wrong type refuses the
    // whole answer.
    EXPECT_EQ(toJson(*rspamdStatFrom(R"({"scanned":null,"version":null})")), toJson(rspamdStat{}));
    // The number is 2 to the power of 63, one more than a signed 64-bit integer can hold.
    EXPECT_FALSE(rspamdStatFrom(R"({"uptime":9223372036854775808})")) << "past a signed count";
    EXPECT_FALSE(rspamdStatFrom(R"({"scanned":1.5})"));
    EXPECT_FALSE(rspamdStatFrom(R"({"version":3})"));
    EXPECT_FALSE(rspamdStatFrom("[]"));
    EXPECT_FALSE(rspamdStatFrom("<html>"));
}

TEST(MailStats, TheAnswerKeepsItsKeysWithRspamdNullWhenUnasked) {
    EXPECT_EQ(toJson(mailStatsResponse{.QueueSize = 3}).dump(),
              R"({"rspamd":null,"queue_size":3,"rejected":0})");
    EXPECT_EQ(
        toJson(mailStatsResponse{.Rspamd = rspamdStat{.Scanned = 5, .Version = "3.4"}}).dump(),
        R"({"rspamd":{"scanned":5,"spam_count":0,"ham_count":0,"learned_spam":0,)"
        R"("learned_ham":0,"total_learns":0,"connections":0,"uptime":0,"version":"3.4"},)"
        R"("queue_size":0,"rejected":0})");
}

TEST(OutboundStats, WindowFallsBackTo60OutsideOneDay) {
    EXPECT_EQ(outboundWindow(std::nullopt), 60);
    // The whole string has to be a number from 1 to 1440, the minutes of a day: "5m" is not read
    // as 5, and 1441 is not cut down to 1440.
    for (const char* bad : {"", "0", "1441", "abc", "5m", "-5"}) {
        EXPECT_EQ(outboundWindow(bad), 60) << bad;
    }
    EXPECT_EQ(outboundWindow("1440"), 1440);
    EXPECT_EQ(outboundWindow("1"), 1);
}

TEST(OutboundStats, CountsTheFirstSaslUserOfEachLineCaseFolded) {
    const Json counts = countSubmissionsByUser(
        "Dec 16 postfix/submission/smtpd[1]: 4F2A: client=x, sasl_method=PLAIN, "
        "sasl_username=Ann@A.test, other\n"
        "postfix/smtps/smtpd[2]: 5B: sasl_username=ann@a.test\n"
        "postfix/smtps/smtpd[2]: 6C: sasl_username=bob@b.test sasl_username=ann@a.test\n"
        "postfix/submission/smtpd[3]: connect from x\n"
        "sasl_username=,\n");
    EXPECT_EQ(counts, (Json{{"ann@a.test", 2}, {"bob@b.test", 1}}));
}

// A journalctl cut short by its time-out still gives what it printed; no line gives an empty
// object, never null.
TEST(OutboundStats, TheAnswerCountsWhatTheJournalOfTheWindowPrinted) {
    exec::RecordingRunner recorder;
    // No answer is set yet, so the journal comes back empty.
    EXPECT_EQ(toJson(outboundStats(60, {})).dump(), R"({"window_minutes":60,"counts":{}})");
    recorder.answer({"journalctl"},
                    exec::RunResult{.exitCode = 1, .out = "5B: sasl_username=ann@a.test\n"});
    EXPECT_EQ(toJson(outboundStats(15, {})).dump(),
              R"({"window_minutes":15,"counts":{"ann@a.test":1}})");
    const std::vector<std::string> journal{"journalctl",
                                           "-t",
                                           "postfix/submission/smtpd",
                                           "-t",
                                           "postfix/smtps/smtpd",
                                           "--since",
                                           "15 min ago",
                                           "--no-pager",
                                           "-o",
                                           "cat"};
    // The recorder also holds the call for 60 minutes from above, so only the last one is
    // compared. Giving -t twice selects the entries of either service, and "-o cat" prints bare
    // messages without time or host.
    EXPECT_EQ(recorder.calls().back(), journal);
}

}  // namespace
}  // namespace tamrel::mailsvc
