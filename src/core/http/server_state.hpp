#pragma once

// What the listener, the connections and the server's own methods share. Known to the server's
// sources only: nothing outside src/core/http sees the event loop.

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/http/server.hpp"
#include "core/http/worker_pool.hpp"

namespace tamrel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Requests in progress: counted from the end of their headers until the answer has been written
// (or the connection ended), so the graceful stop waits for exactly those. Counting takes no
// lock; only the last request out wakes a stop that waits.
struct InFlight {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::condition_variable idle;

    void begin() { count.fetch_add(1, std::memory_order_relaxed); }
    void end() {
        if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex);
            idle.notify_all();
        }
    }
};

// One connection as the server's stop sees it.
class Session : public std::enable_shared_from_this<Session> {
  public:
    virtual ~Session() = default;
    virtual void start() = 0;
    // Both are called on any thread; they do their work on the connection's own event loop.
    virtual void closeIfIdle() = 0;
    virtual void stopRequest() = 0;
};

struct Server::Impl {
    Impl(const Router& r, ServerOptions o)
        : router(r),
          options(std::move(o)),
          threadCount(options.ioThreads != 0 ? options.ioThreads
                                             : std::max(1u, std::thread::hardware_concurrency())),
          loops(makeLoops(threadCount)),
          acceptor(*loops.front()),
          retryTimer(acceptor.get_executor()),
          pool(options.limits.workers, options.limits.queue) {}

    // One event loop per I/O thread, each connection on one of them for its whole life: what a
    // connection does needs no lock, and the threads never wait on each other.
    static std::vector<std::unique_ptr<asio::io_context>> makeLoops(unsigned count) {
        std::vector<std::unique_ptr<asio::io_context>> out;
        for (unsigned i = 0; i < count; ++i) {
            out.push_back(std::make_unique<asio::io_context>(1));
            // A loop opens its descriptors (epoll, eventfd, timerfd) with its first timer or
            // socket: at once, so that none is missing when the process has run out of them.
            asio::steady_timer opensDescriptors(*out.back());
        }
        return out;
    }
    // The loop a new connection goes to, in turn.
    asio::io_context& nextLoop() {
        return *loops[nextLoopIndex.fetch_add(1, std::memory_order_relaxed) % loops.size()];
    }

    // Declared before the event loop: connections still queued in it use these as it ends.
    const Router& router;
    ServerOptions options;
    unsigned threadCount;
    InFlight inFlight;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
    std::mutex sessionsMutex;
    std::list<std::weak_ptr<Session>> sessions;
    std::unordered_map<std::string, std::size_t> perClient;  // by connectionCountKey
    std::optional<asio::ssl::context> tls;
    std::mutex servingMutex;
    std::condition_variable servingEnded;
    bool serving = false;

    std::vector<std::unique_ptr<asio::io_context>> loops;  // the first one also runs the listener
    std::atomic<std::size_t> nextLoopIndex{0};
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    // Declared after the event loop: jobs still running end before it does.
    WorkerPool pool;
    // A descriptor held back so that, out of descriptors, a waiting connection can still be
    // accepted and closed instead of hanging in the backlog.
    int reserveFd = -1;
    std::vector<std::thread> threads;

    // The listener (listener.cpp).
    void accept();
    void acceptQueued();
    // Out of descriptors: the reserve makes room to take one waiting connection and close it,
    // so that it fails at once instead of hanging in the backlog. False when none was waiting.
    bool acceptWithReserve();
    void serveAccepted(int fd);

    // Counts the connection in; false when a cap is reached.
    bool admit(const std::string& countKey) {
        std::lock_guard lock(sessionsMutex);
        if (sessions.size() >= options.limits.maxConnections) return false;
        std::size_t& mine = perClient[countKey];
        if (mine >= options.limits.maxConnectionsPerAddress) return false;
        ++mine;
        return true;
    }

    std::list<std::weak_ptr<Session>>::iterator enroll(const std::shared_ptr<Session>& s) {
        std::lock_guard lock(sessionsMutex);
        return sessions.insert(sessions.end(), s);
    }

    void leave(std::list<std::weak_ptr<Session>>::iterator at, const std::string& countKey) {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(at);
        auto it = perClient.find(countKey);
        if (it != perClient.end() && --it->second == 0) perClient.erase(it);
    }

    template <class F>
    void eachSession(F f) {
        std::vector<std::shared_ptr<Session>> alive;
        {
            std::lock_guard lock(sessionsMutex);
            for (auto& weak : sessions) {
                if (auto s = weak.lock()) alive.push_back(std::move(s));
            }
        }
        for (auto& s : alive) f(*s);
    }
};

}  // namespace tamrel::http
