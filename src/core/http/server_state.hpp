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

#include "core/http/body_budget.hpp"
#include "core/http/peer_address.hpp"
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

class Session;

// A connection in the server's list, oldest first. `raw` stays valid while the entry is listed:
// a connection takes itself off the list before it is freed.
struct Enrolled {
    std::weak_ptr<Session> weak;
    Session* raw;
};

// One connection as the server's stop and its admission see it.
class Session : public std::enable_shared_from_this<Session> {
  public:
    virtual ~Session() = default;
    virtual void start() = 0;
    // Each is called on any thread; they do their work on the connection's own event loop.
    virtual void closeIfIdle() = 0;
    virtual void stopRequest() = 0;

    // Waiting for a request or reading its headers: the connection holds no request.
    std::atomic<bool> idle{true};
    // A request on it showed the token: the panel's connection.
    std::atomic<bool> authenticated{false};

    // Set once by the listener before the connection starts.
    // What the connection is counted against: connectionCountKey, and for a client on this host
    // also the account that owns its socket.
    std::string countKey;
    bool trusted = false;         // from the trusted source: never refused, never closed for room
    bool fromLocalProxy = false;  // from the web server in front of the agent, on this host

    // Guarded by the server's sessionsMutex.
    std::list<Enrolled>::iterator registration;
    bool enrolled = false;
    bool evicted = false;  // chosen to make room; closes as soon as its loop gets to it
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
          trimTimer(acceptor.get_executor()),
          bodyBudget(options.limits.maxJsonBody > SIZE_MAX / 2 ? SIZE_MAX
                                                               : 2 * options.limits.maxJsonBody),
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
    std::list<Enrolled> sessions;
    std::unordered_map<std::string, std::size_t> perClient;  // by connectionCountKey
    std::size_t evicting = 0;  // listed connections chosen to make room, not yet ended
    std::size_t closedSinceTrim = 0;
    static constexpr std::size_t trimAfterClosed = 256;
    std::atomic<bool> trimPending{false};
    TrustedSource trustedSource;
    std::optional<asio::ssl::context> tls;
    std::mutex servingMutex;
    std::condition_variable servingEnded;
    bool serving = false;

    std::vector<std::unique_ptr<asio::io_context>> loops;  // the first one also runs the listener
    std::atomic<std::size_t> nextLoopIndex{0};
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::steady_timer trimTimer;
    // Bodies read whole by the handlers share twice the largest body; declared before the
    // workers, whose jobs give their share back as they end.
    BodyBudget bodyBudget;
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

    // Counts the connection in. One from the trusted source always gets in. Another gets in
    // below its address's cap; at the total cap the oldest idle connection that has shown no
    // token is closed to make room, and without one the new connection is refused.
    bool admit(Session& s) {
        std::shared_ptr<Session> evict;
        {
            std::lock_guard lock(sessionsMutex);
            if (!s.trusted) {
                auto mine = perClient.find(s.countKey);
                if (mine != perClient.end() &&
                    mine->second >= options.limits.maxConnectionsPerAddress) {
                    return false;
                }
                if (sessions.size() - evicting >= options.limits.maxConnections) {
                    evict = oldestIdleStranger();
                    if (!evict) return false;
                }
                ++perClient[s.countKey];
            }
            s.registration = sessions.insert(sessions.end(), {s.weak_from_this(), &s});
            s.enrolled = true;
        }
        // Outside the lock: the last reference may go here, and the connection's end locks it.
        if (evict) evict->closeIfIdle();
        return true;
    }

    // Under sessionsMutex.
    std::shared_ptr<Session> oldestIdleStranger() {
        for (Enrolled& e : sessions) {
            Session& s = *e.raw;
            if (s.trusted || s.evicted || s.authenticated || !s.idle) continue;
            auto alive = e.weak.lock();
            if (!alive) continue;
            s.evicted = true;
            ++evicting;
            return alive;
        }
        return nullptr;
    }

    void leave(Session& s) {
        bool trim = false;
        {
            std::lock_guard lock(sessionsMutex);
            if (!s.enrolled) return;
            sessions.erase(s.registration);
            if (s.evicted) --evicting;
            if (!s.trusted) {
                auto it = perClient.find(s.countKey);
                if (it != perClient.end() && --it->second == 0) perClient.erase(it);
            }
            trim = ++closedSinceTrim >= trimAfterClosed || sessions.empty();
            if (trim) closedSinceTrim = 0;
        }
        if (trim) scheduleTrim();
    }

    // Gives the memory of closed connections back to the system: the allocator keeps freed
    // pieces in its per-thread arenas, which after a flood would hold the flood's peak. Once a
    // second at most, on the listener's loop.
    void scheduleTrim();
    template <class F>
    void eachSession(F f) {
        std::vector<std::shared_ptr<Session>> alive;
        {
            std::lock_guard lock(sessionsMutex);
            for (auto& e : sessions) {
                if (auto s = e.weak.lock()) alive.push_back(std::move(s));
            }
        }
        for (auto& s : alive) f(*s);
    }
};

}  // namespace tamrel::http
