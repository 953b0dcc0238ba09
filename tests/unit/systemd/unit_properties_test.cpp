/*
 * Checks how Name=value lines become a map: blanks around a line are trimmed, a line without an
 * equals sign is dropped, and a repeated name keeps its last value.
 */
#include <gtest/gtest.h>

#include "core/systemd/systemctl.hpp"

namespace tamrel::systemd {
namespace {

TEST(UnitProperties, LinesCutAtTheFirstEqualsSignAndLaterLineWins) {
    UnitProperties props = properties(
        "LoadState=loaded\n  ActiveState=active  \nno equals sign\nMainPID=1\nMainPID=42\n"
        "ExecMainStartTimestamp=Tue 2026-12-15 00:00:00 UTC\nEnvironment=A=b\n");
    EXPECT_EQ(props["LoadState"], "loaded");
    EXPECT_EQ(props["ActiveState"], "active");
    EXPECT_EQ(props["MainPID"], "42");
    EXPECT_EQ(props["ExecMainStartTimestamp"], "Tue 2026-12-15 00:00:00 UTC");
    EXPECT_EQ(props["Environment"], "A=b");
    // Seven lines give five entries: one has no equals sign and MainPID comes twice.
    EXPECT_EQ(props.size(), 5u);
}

}  // namespace
}  // namespace tamrel::systemd
