/*
 * Checks the rewrite of nginx's logrotate text, which swaps the wildcard in a block's opening line
 * for the access and error logs by name and reports whether it changed anything.
 */
#include "security/waf/modsecurity_setup.hpp"

#include <gtest/gtest.h>

namespace tamrel::security::waf {
namespace {

TEST(NginxLogrotateGlob, NarrowsOnlyTheFirstGlobBlock) {
    struct Case {
        std::string_view text;
        std::string_view want;
        bool changed;
    };
    // The glob matches only with its brace on the same line; with a newline between them the text
    // comes back as it was. So does text already narrowed, which makes a second run over a single
    // block harmless.
    for (Case c : {
             Case{"/var/log/nginx/*.log {\n\tdaily\n}\n",
                  "/var/log/nginx/access.log /var/log/nginx/error.log {\n\tdaily\n}\n", true},
             Case{"/var/log/nginx/*.log {\n}\n/var/log/nginx/*.log {\n}\n",
                  "/var/log/nginx/access.log /var/log/nginx/error.log {\n}\n"
                  "/var/log/nginx/*.log {\n}\n",
                  true},
             Case{"/var/log/nginx/access.log /var/log/nginx/error.log {\n}\n",
                  "/var/log/nginx/access.log /var/log/nginx/error.log {\n}\n", false},
             Case{"/var/log/nginx/*.log\n{\n}\n", "/var/log/nginx/*.log\n{\n}\n", false},
             Case{"", "", false},
         }) {
        auto [text, changed] = patchNginxLogrotateGlob(c.text);
        EXPECT_EQ(text, c.want) << c.text;
        EXPECT_EQ(changed, c.changed) << c.text;
    }
}

}  // namespace
}  // namespace tamrel::security::waf
