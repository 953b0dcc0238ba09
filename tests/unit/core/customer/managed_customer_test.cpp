// The agent acts only on the accounts it manages: names the customer pattern admits but that
// belong to the system must be refused.
#include <gtest/gtest.h>

#include "core/customer/managed_customer.hpp"

namespace tamrel::customer {
namespace {

// The account is handed to checkManagedCustomer in each row, so these decisions do not depend on
// which users the test host has.
TEST(ManagedCustomer, Decisions) {
    struct Case {
        const char* user;
        // nullopt stands for a user that does not exist; the missing field then decides between
        // acceptance and a notFound error, as the two carol rows show.
        std::optional<host::UserAccount> account;
        MissingAccount missing;
        const char* error;  // nullptr: managed
        // Rows that leave this at none have their error text compared but not their code.
        ErrorCode code = ErrorCode::none;
    };
    auto account = [](uid_t uid, const char* home) {
        return std::optional<host::UserAccount>(host::UserAccount{.uid = uid, .home = home});
    };
    // The rows also fix the order of the checks. "a.b" has a fitting uid and home and still fails
    // as an invalid username, so the name comes first. www-data has a wrong home too, but the
    // message speaks of uid 33, so the uid comes before the home. Uid 998 is accepted, so the uid
    // rule is not simply "below 1000".
    const Case cases[] = {
        {"alice", account(998, "/var/www/customers/alice"), MissingAccount::refuse, nullptr},
        {"alice", account(1001, "/var/www/customers/alice/"), MissingAccount::refuse, nullptr},
        {"root", account(0, "/var/www/customers/root"), MissingAccount::refuse,
         "user root is not a customer account managed by this agent (system uid 0)"},
        {"www-data", account(33, "/var/www"), MissingAccount::allow,
         "user www-data is not a customer account managed by this agent (system uid 33)"},
        {"nobody", account(65534, "/var/www/customers/nobody"), MissingAccount::allow,
         "user nobody is not a customer account managed by this agent (system uid 65534)"},
        {"postgres", account(105, "/var/lib/postgresql"), MissingAccount::refuse,
         "user postgres is not a customer account managed by this agent (home "
         "/var/lib/postgresql is not /var/www/customers/postgres)"},
        {"bob", account(1002, "/var/www/customers/alice"), MissingAccount::refuse,
         "user bob is not a customer account managed by this agent (home "
         "/var/www/customers/alice is not /var/www/customers/bob)"},
        {"bob", account(1002, "/var/www/customers"), MissingAccount::refuse,
         "user bob is not a customer account managed by this agent (home /var/www/customers is "
         "not /var/www/customers/bob)"},
        {"carol", std::nullopt, MissingAccount::allow, nullptr},
        {"carol", std::nullopt, MissingAccount::refuse, "user carol does not exist",
         ErrorCode::notFound},
        {"Root", std::nullopt, MissingAccount::allow, "invalid username", ErrorCode::invalidInput},
        {"a.b", account(1003, "/var/www/customers/a.b"), MissingAccount::allow, "invalid username",
         ErrorCode::invalidInput},
    };
    for (const Case& c : cases) {
        // The web root is given with a trailing slash, while the expected messages show
        // /var/www/customers/bob with single slashes. One alice row has the slash on the home
        // instead, and both spellings must compare equal.
        auto ok = checkManagedCustomer(c.user, c.account, "/var/www/customers/", c.missing);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << c.user << ": " << ok.error().text();
            continue;
        }
        ASSERT_FALSE(ok) << c.user;
        EXPECT_EQ(ok.error().text(), c.error);
        if (c.code != ErrorCode::none) {
            EXPECT_TRUE(errorIs(ok.error(), c.code)) << c.user;
        }
    }
}

// No account is passed in here, so the host's own entry for root decides. With
// MissingAccount::allow an absent account would not be refused, so the refusal rests on the
// account that was found.
TEST(ManagedCustomer, RealSystemAccountsAreRefused) {
    // root exists on every host; a web root of "/" would make its home look managed.
    for (const char* root : {"/var/www/customers", "/"}) {
        auto managed = requireManagedCustomer("root", root, MissingAccount::allow);
        ASSERT_FALSE(managed) << root;
        // Compares just the common part of the message and leaves the reason in brackets open.
        EXPECT_NE(managed.error().text().find("not a customer account"), std::string::npos);
    }
}

TEST(ManagedCustomer, HomeUnderTheWebRoot) {
    EXPECT_EQ(managedCustomerHome("/var/www/customers", "a"), "/var/www/customers/a");
    EXPECT_EQ(managedCustomerHome("/var/www/customers//", "a"), "/var/www/customers/a");
    // The slashes at the end of the root are removed before one is added, so "/" shrinks to
    // nothing and the result is "/a", not "//a".
    EXPECT_EQ(managedCustomerHome("/", "a"), "/a");
}

}  // namespace
}  // namespace tamrel::customer
