// Who a drop-in of the earlier "<user>_<rest>.conf" layout belongs to, and the vhost include
// lines turned into the customer's folder.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "prestashop/installation/ps_nginx_dropin.hpp"
#include "startup/vhosts/dropin_folders.hpp"
#include "wordpress/installation/wp_nginx_dropin.hpp"

namespace tamrel::startup {
namespace {

// bob and bob_x both exist: the name alone cannot tell whose "bob_x_blog.conf" is.
TEST(LegacyDropinOwner, ToldByWhatTheFileSays) {
    // The name can be split at more than one underscore, so the sub-path in the text decides. With
    // slashes turned into underscores, "/x/blog" gives "x_blog", which leaves "bob" of
    // "bob_x_blog.conf"; "/blog" gives "blog" and leaves "bob_x". A trailing slash counts too:
    // "/blog/" fits "bob_blog_.conf".
    struct Case {
        DropinKind kind;
        const char* name;
        // The htpasswd cases need no sub-path from the text: an empty one still gives "bob". There
        // the name decides, and both accepted names end in 16 hexadecimal digits, while
        // "bob_admin.conf" gives no owner.
        std::string text;
        std::optional<std::string> owner;
    } cases[] = {
        {DropinKind::wordpress, "bob_x_blog.conf", wordpress::wpNginxDropinText("/x/blog"), "bob"},
        {DropinKind::wordpress, "bob_x_blog.conf", wordpress::wpNginxDropinText("/blog"), "bob_x"},
        {DropinKind::wordpress, "bob_blog_.conf", wordpress::wpNginxDropinText("/blog/"), "bob"},
        {DropinKind::prestashop, "bob_x_shop_de.conf", prestashop::psNginxDropinText("x/shop/de"),
         "bob"},
        {DropinKind::prestashop, "bob_x_shop.conf", prestashop::psNginxDropinText("shop"), "bob_x"},
        {DropinKind::htpasswd, "bob_x_84a04c248965d239.conf", "auth_basic \"x\";\n", "bob_x"},
        {DropinKind::htpasswd, "bob_84a04c248965d239.conf", "", "bob"},
        // What the file says does not fit its name, or names no customer.
        {DropinKind::wordpress, "bob_x_blog.conf", wordpress::wpNginxDropinText("/shop"),
         std::nullopt},
        {DropinKind::wordpress, "_blog.conf", wordpress::wpNginxDropinText("/blog"), std::nullopt},
        {DropinKind::wordpress, "Bob_blog.conf", wordpress::wpNginxDropinText("/blog"),
         std::nullopt},
        {DropinKind::wordpress, "bob_blog.conf", "location /blog {}\n", std::nullopt},
        {DropinKind::htpasswd, "bob_admin.conf", "", std::nullopt},
        {DropinKind::htpasswd, "bob.conf", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // The inner parentheses are needed: they make a std::string first, as two plain C strings
        // cannot be added. A text without a line break is shown whole, since substr then runs to
        // its end.
        SCOPED_TRACE(c.name + (" " + c.text.substr(0, c.text.find('\n'))));
        EXPECT_EQ(legacyDropinOwner(c.kind, c.name, c.text), c.owner);
    }
}

TEST(WithFolderDropinIncludes, TurnsEachCustomerPatternIntoItsFolder) {
    const std::string vhost =
        "    include /etc/nginx/wordpress.d/bob_x_*.conf;\n"
        "    include  /etc/nginx/prestashop.d/bob_*.conf;\n"
        "    include /etc/nginx/htpasswd.d/bob-eu_*.conf;\n"
        "    include /etc/nginx/errordocs.d/bob.conf;\n"
        "    modsecurity_rules_file /etc/nginx/modsec.d/bob_exclusions.conf;\n"
        "    include /etc/nginx/other.d/bob_*.conf;\n";
    EXPECT_EQ(withFolderDropinIncludes(vhost),
              "    include /etc/nginx/wordpress.d/bob_x/*.conf;\n"
              "    include  /etc/nginx/prestashop.d/bob/*.conf;\n"
              "    include /etc/nginx/htpasswd.d/bob-eu/*.conf;\n"
              "    include /etc/nginx/errordocs.d/bob.conf;\n"
              "    modsecurity_rules_file /etc/nginx/modsec.d/bob_exclusions.conf;\n"
              "    include /etc/nginx/other.d/bob_*.conf;\n");
    // A second pass over converted text must change nothing, or a vhost already in the folder
    // layout would be altered again.
    const std::string current = withFolderDropinIncludes(vhost);
    EXPECT_EQ(withFolderDropinIncludes(current), current);
}

}  // namespace
}  // namespace tamrel::startup
