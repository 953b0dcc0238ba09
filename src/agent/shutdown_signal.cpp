/*
 * Turns SIGINT or SIGTERM into a byte in a pipe, which the waiting thread reads; subscribing comes
 * first because it creates that pipe.
 */
#include "agent/shutdown_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tamrel {

namespace {

// Self-pipe: the handler may run on any thread, and write() is safe there.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    // write() may change errno, which the interrupted code may be about to read.
    int saved = errno;
    char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void subscribeShutdownSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void waitForShutdownSignal() {
    // The read end must block here, or read() would fail with EAGAIN and end the wait at once.
    int flags = ::fcntl(signalPipe[0], F_GETFL);
    ::fcntl(signalPipe[0], F_SETFL, flags & ~O_NONBLOCK);
    char byte;
    while (::read(signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace tamrel
