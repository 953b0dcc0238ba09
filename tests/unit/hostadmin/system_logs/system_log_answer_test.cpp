// The system-log answer: each line with its level, the type and the count; and the error body.
#include <gtest/gtest.h>

#include "hostadmin/error_answer.hpp"
#include "hostadmin/system_logs/read_system_log.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(SystemLogAnswer, EntriesWithLevelsTypeAndTotal) {
    SystemLogAnswer answer{
        .Entries = parseEntries({"[error] down", "a warning", "plain", "x [debug] y"}),
        .Type = "nginx"};
    answer.Total = answer.Entries.size();
    EXPECT_EQ(dumpJson(toJson(answer)),
              R"({"entries":[{"raw":"[error] down","level":"error"},)"
              R"({"raw":"a warning","level":"warn"},{"raw":"plain","level":"info"},)"
              R"({"raw":"x [debug] y","level":"debug"}],"type":"nginx","total":4})");
    EXPECT_EQ(dumpJson(toJson(SystemLogAnswer{.Type = "auth"})),
              R"({"entries":[],"type":"auth","total":0})");
    EXPECT_EQ(dumpJson(toJson(ErrorBody{.Error = "e", .Message = "Bad Request"})),
              R"({"error":"e","message":"Bad Request"})");
}

}  // namespace
}  // namespace tamrel::hostadmin
