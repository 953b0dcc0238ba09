#pragma once

#include <ctime>
#include <string>

namespace tamrel {

// Appends `now` as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC). The text up to the seconds is formatted
// once per second and thread, so a busy log pays for the calendar arithmetic once a second.
void appendLogTime(std::string& out, const timespec& now);

}  // namespace tamrel
