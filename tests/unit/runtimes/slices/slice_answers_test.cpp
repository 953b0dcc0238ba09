// The slice routes' answers and the runtime routes' error body: keys, value types and order.
#include "runtimes/slices/slice_answers.hpp"

#include <gtest/gtest.h>

#include "runtimes/error_answer.hpp"

namespace tamrel::runtimes {
namespace {

// The dumped text is compared rather than single values, so a changed key order fails as well. An
// unset field drops its key instead of giving an empty string: a default SliceDone is just
// {"ok":true}, and an ErrorBody without a message holds only "error".
TEST(SliceAnswers, KeysInOrder) {
    const struct {
        Json answer;
        std::string_view want;
    } cases[] = {
        {toJson(SliceDone{.user = "web1"}), R"({"ok":true,"user":"web1"})"},
        {toJson(SliceDone{}), R"({"ok":true})"},
        {toJson(LegacySliceState{.slice = "tamrel-web1.slice", .status = "active"}),
         R"({"slice":"tamrel-web1.slice","status":"active"})"},
        {toJson(ErrorBody{.error = "invalid username"}), R"({"error":"invalid username"})"},
        {toJson(ErrorBody{.error = "quota off", .message = "Failed to set disk quota"}),
         R"({"error":"quota off","message":"Failed to set disk quota"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpJson(c.answer), c.want);
}

}  // namespace
}  // namespace tamrel::runtimes
