#pragma once

namespace tamrel {

// From this call on, SIGINT and SIGTERM no longer end the process: the first one wakes
// waitForShutdownSignal, later ones are absorbed. Safe with any number of threads running.
void subscribeShutdownSignals();

// Blocks until the first SIGINT or SIGTERM after subscribeShutdownSignals.
void waitForShutdownSignal();

}  // namespace tamrel
