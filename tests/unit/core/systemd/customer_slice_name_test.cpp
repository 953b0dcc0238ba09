// Slice names: a customer name must never nest its slice below another customer's or make an
// invalid unit, since systemd reads "-" in a slice name as a step down the slice tree.
#include <gtest/gtest.h>

#include "core/systemd/customer_slice_name.hpp"

namespace tamrel::systemd {
namespace {

TEST(CustomerSliceName, EscapesLikeSystemdEscape) {
    struct Case {
        const char* user;
        const char* slice;
    };
    const Case cases[] = {
        {"web", "tamrel-web.slice"},       {"web-1", R"(tamrel-web\x2d1.slice)"},
        {"a-", R"(tamrel-a\x2d.slice)"},   {"a--b", R"(tamrel-a\x2d\x2db.slice)"},
        {"shop_2", "tamrel-shop_2.slice"}, {"x:y", "tamrel-x:y.slice"},
        {"a.b", "tamrel-a.b.slice"},       {".hidden", R"(tamrel-\x2ehidden.slice)"},
        {"a/b", R"(tamrel-a\x2fb.slice)"}, {R"(a\b)", R"(tamrel-a\x5cb.slice)"},
        {"a b", R"(tamrel-a\x20b.slice)"}, {"\xc3\xbc", R"(tamrel-\xc3\xbc.slice)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemd::customerSliceName(c.user), c.slice) << c.user;
        EXPECT_EQ(systemd::customerFromSliceName(c.slice), c.user) << c.slice;
    }
}

TEST(CustomerSliceName, NoCustomerNestsBelowAnother) {
    // systemd places "tamrel-a-b.slice" below "tamrel-a.slice": the escaped part must hold no "-".
    for (const char* user : {"web", "web-1", "web-1-2", "-", "a-"}) {
        std::string name = systemd::customerSliceName(user);
        EXPECT_EQ(name.find('-', 7), std::string::npos) << name;
    }
    EXPECT_NE(systemd::customerSliceName("web-1"), systemd::customerSliceName("web_1"));
}

TEST(CustomerSliceName, ForeignNamesAreNoCustomers) {
    for (const char* name :
         {"tamrel-.slice", "tamrel-web-1.slice", "tamrel-phpfpm@.slice", R"(tamrel-web\x2D1.slice)",
          R"(tamrel-a\x2.slice)", R"(tamrel-a\q41.slice)", "tamrel-web.service", "other-web.slice",
          "tamrel.slice"}) {
        EXPECT_EQ(systemd::customerFromSliceName(name), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace tamrel::systemd
