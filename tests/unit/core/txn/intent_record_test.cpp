#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/txn/intent_journal.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

// An undo step holds a file's earlier bytes, which need not be UTF-8; they come back unchanged,
// and what is stored stays JSON.
TEST(IntentRecord, BytesOfAnyKindRoundTrip) {
    const std::string latin1 = "caf\xe9\n";
    const std::string binary("\x00\xff\xfe\x80 end", 8);
    const Json record{{"kind", "site-create"},
                      {"key", "ann-example.test"},
                      {"intent", Json{{"domain", "grüße.test"}}},
                      {"undo", Json::array({Json{{"undo", "restore-file"},
                                                 {"prior", Json{{"path", "/etc/x\xff.conf"},
                                                                {"content", latin1},
                                                                {"mode", 0644}}}},
                                            Json{{"undo", "remove-tree"}, {"path", binary}}})}};
    const std::string text = intentRecordText(record);
    EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << text;
    EXPECT_NE(text.find("grüße.test"), std::string::npos) << "UTF-8 text stays readable";
    EXPECT_EQ(parseIntentRecord(text), record);
}

TEST(IntentRecord, RecordsStoredBeforeReadAsTheyAre) {
    const std::string stored =
        R"({"kind":"site-create","key":"ann-a.test","intent":{},"undo":[{"undo":"delete-user",)"
        R"("user":"ann"},{"undo":"restore-file","prior":{"path":"/p","content":"ab","mode":420}}]})";
    auto record = parseIntentRecord(stored);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, Json::parse(stored));
    EXPECT_FALSE(parseIntentRecord("{\"undo\": 3}"));
    EXPECT_FALSE(parseIntentRecord("not json"));
}

// A key too long for a file name (a mail address of 254 characters) names its record through a
// digest; a record an earlier build named by its key is still found by kind and by key.
TEST(IntentRecord, AnyKeyNamesARecordAndRecordsNamedByTheirKeyAreStillFound) {
    test::TempDir dir;
    const std::string longKey = std::string(64, 'l') + "@" + std::string(189, 'd') + ".test";
    auto record = IntentRecord::begin("mailbox-create", longKey, Json{{"n", 1}}, dir.path());
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_LT(std::filesystem::path(record->path()).filename().native().size(), 100u);
    auto found = unfinishedIntent("mailbox-create", longKey, dir.path());
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["key"], longKey);
    EXPECT_FALSE(unfinishedIntent("mailbox-delete", longKey, dir.path()));

    dir.write("mailbox-create-old@a.test.json",
              R"({"kind":"mailbox-create","key":"old@a.test","intent":{},"undo":[]})");
    auto earlier = unfinishedIntent("mailbox-create", "old@a.test", dir.path());
    ASSERT_TRUE(earlier);
    EXPECT_EQ((*earlier)["path"], dir / "mailbox-create-old@a.test.json");
    EXPECT_EQ(unfinishedIntents("mailbox-create", dir.path()).size(), 2u);

    dropIntent(*found);
    dropIntent(*earlier);
    EXPECT_TRUE(unfinishedIntents("mailbox-create", dir.path()).empty());
}

}  // namespace
}  // namespace tamrel
