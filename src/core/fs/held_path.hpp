#pragma once

#include <string>

namespace tamrel::fs {

// "/proc/<agent pid>/fd/<fd>": the path through which a program the agent runs as root reaches
// the directory or file the agent holds open as `fd`, whatever now stands at the path it was
// opened by. A customer who swaps that path for a link cannot lead the program elsewhere. The
// handle must stay open until the program has ended.
std::string heldPath(int fd);

}  // namespace tamrel::fs
