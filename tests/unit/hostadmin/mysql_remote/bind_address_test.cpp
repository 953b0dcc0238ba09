/*
 * Checks reading and rewriting the bind-address setting in the text of a MySQL configuration. One
 * function tells whether the server listens on all addresses; the other returns the text with the
 * address for remote or local access.
 */
#include "hostadmin/mysql_remote/bind_address.hpp"

#include <gtest/gtest.h>

namespace tamrel::hostadmin {
namespace {

TEST(BindAddress, TheLastBindAddressLineDecides) {
    // Commented lines and lines without "=" do not count, and a last line without a newline does.
    struct Case {
        const char* config;
        bool all;
    } cases[] = {
        {"[mysqld]\nbind-address = 0.0.0.0\n", true},
        {"[mysqld]\nbind-address=*\n", true},
        {"[mysqld]\n  bind-address   =   0.0.0.0  \n", true},
        {"[mysqld]\nbind-address = 127.0.0.1\n", false},
        {"[mysqld]\nbind-address = ::\n", false},
        {"bind-address = 0.0.0.0\nbind-address = 127.0.0.1\n", false},
        {"bind-address = 127.0.0.1\nbind-address = 0.0.0.0", true},
        {"#bind-address = 0.0.0.0\n", false},
        {"bind-address 0.0.0.0\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(listensOnAllAddresses(c.config), c.all) << c.config;
}

TEST(BindAddress, ReplacesEveryKeyLineOrInsertsAfterTheServerSection) {
    // A replaced line loses its indentation and trailing comment. Only when no such line exists is
    // one inserted, after the first [mysqld] header, which may have blanks around it;
    // [client-server] does not match. Without that section the text stays unchanged, and a missing
    // final newline stays missing.
    struct Case {
        const char* config;
        bool remote;
        const char* expected;
    } cases[] = {
        {"[client]\n[mysqld]\nuser = mysql\n  bind-address\t= 127.0.0.1 # local\nport = 3306\n",
         true,
         "[client]\n[mysqld]\nuser = mysql\nbind-address            = 0.0.0.0\nport = 3306\n"},
        {"[mysqld]\nbind-address = 0.0.0.0\n#bind-address = ::\nbind-address = ::\n", false,
         "[mysqld]\nbind-address            = 127.0.0.1\n#bind-address = ::\n"
         "bind-address            = 127.0.0.1\n"},
        {"[client-server]\n [mysqld] \nuser = mysql\n[mysqld]\n", true,
         "[client-server]\n [mysqld] \nbind-address            = 0.0.0.0\nuser = "
         "mysql\n[mysqld]\n"},
        {"[mysqld]", false, "[mysqld]\nbind-address            = 127.0.0.1"},
        {"[client]\nport = 3306\n", true, "[client]\nport = 3306\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withBindAddress(c.config, c.remote), c.expected) << c.config;
}

}  // namespace
}  // namespace tamrel::hostadmin
