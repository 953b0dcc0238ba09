#pragma once

namespace tamrel::runtimes {

// Application units (systemd::unitFile("app-<user>.service")) that name no slice at all get
// "Slice=<customerSliceName(user)>" right below their "[Service]" line; a unit without that line
// is left alone. systemd rereads the units once when any changed; running services join the
// slice at their next start.
void migrateAppServiceSlices();

}  // namespace tamrel::runtimes
