/*
 * Runs withUserAllowOther over small settings texts and checks that the option ends up active
 * while the other lines stay byte for byte.
 */
#include "ftp/master_views/fuse_conf.hpp"

#include <gtest/gtest.h>

namespace tamrel::ftp {
namespace {

TEST(FuseConf, UserAllowOtherIsTurnedOnOnceAndTheRestKept) {
    struct Case {
        std::string_view conf, expected;
    };
    // A commented option is uncommented where it stands. With none to uncomment it is appended,
    // and "mount_max = 10" first gets the newline it lacks. If the option is already active, even
    // between spaces, the text stays as it is.
    const Case cases[] = {
        {"# intro\n\n#user_allow_other\n\n#mount_max = 1000\n",
         "# intro\n\nuser_allow_other\n\n#mount_max = 1000\n"},
        {"# intro\n# user_allow_other\n", "# intro\nuser_allow_other\n"},
        {"mount_max = 10", "mount_max = 10\nuser_allow_other\n"},
        {"", "user_allow_other\n"},
        {"user_allow_other\n#user_allow_other\n", "user_allow_other\n#user_allow_other\n"},
        {"  user_allow_other  \n", "  user_allow_other  \n"},
        // a comment that only mentions it is not the setting
        {"# user_allow_other - explained\n", "# user_allow_other - explained\nuser_allow_other\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(withUserAllowOther(c.conf), c.expected) << c.conf;
}

}  // namespace
}  // namespace tamrel::ftp
