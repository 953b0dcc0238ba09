/*
 * Hands the command line to runAgent, whose result becomes the exit status.
 */
#include "agent/agent_main.hpp"

int main(int argc, char** argv) {
    return tamrel::runAgent(argc, argv);
}
