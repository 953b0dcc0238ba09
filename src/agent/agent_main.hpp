#pragma once

namespace tamrel {

// The whole life of the agent process, from the command line to the exit status.
int runAgent(int argc, char** argv);

}  // namespace tamrel
