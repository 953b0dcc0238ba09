// Cron schedules: what the field pattern admits, held to each field's range, since cron refuses a
// line with a number out of range, a step of 0 or a range that runs backwards.
#include <gtest/gtest.h>

#include "runtimes/cron/cron_job.hpp"

namespace tamrel::runtimes {
namespace {

TEST(CronSchedule, Validity) {
    struct Case {
        const char* schedule;
        bool valid;
    };
    const Case cases[] = {
        {"*/5 * * * *", true},
        {"0 3 * * 0", true},
        {"59 23 31 12 7", true},
        {"0 0 1 1 0", true},
        {"0-59/15 0-23 1-31 1-12 0-7", true},
        {"1,15,30 8-18/2 * * 1-5", true},
        {"0\t0  * *   *", true},  // its own spacing, as cron allows
        {"*/99 * * * *", true},   // a step past the field: cron runs it at its start
        {"* * * *", false},       // four fields
        {"* * * * * *", false},   // six
        {"@daily", false},
        {"1-5,7 * * * *", false},  // lists of ranges
        {"0 0 * * mon", false},    // names
        {"99 99 * * *", false},    // out of range
        {"60 * * * *", false},
        {"* 24 * * *", false},
        {"* * 0 * *", false},  // days and months count from 1
        {"* * 32 * *", false},
        {"* * * 0 *", false},
        {"* * * 13 *", false},
        {"* * * * 8", false},
        {"1,2,60 * * * *", false},  // one number of a list out of range
        {"0-60 * * * *", false},
        {"*/0 * * * *", false},  // a step of 0
        {"0-10/0 * * * *", false},
        {"30-10 * * * *", false},  // backwards
        {"* * 5-1/2 * *", false},
        {"99999999999 * * * *", false},
        {"*/99999999999 * * * *", false},
        {"* * * *\n*", false},  // five fields, but the line would break
        {"* * * * *\r", false},
        {"* * * *\v*", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidCronExpr(c.schedule), c.valid) << '"' << c.schedule << '"';
    }
}

}  // namespace
}  // namespace tamrel::runtimes
