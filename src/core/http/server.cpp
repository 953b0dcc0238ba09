/*
 * Starts the event loops and brings them down. serve() runs the first loop on the caller's thread
 * and each other loop on its own, shutdown() drains requests until a deadline, and the destructor
 * stops the loops at once. The destructor and serve() coordinate through `ended` and `serving`
 * under servingMutex.
 */
#include "core/http/server.hpp"

#include <unistd.h>

#include <future>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "core/http/server_state.hpp"

namespace tamrel::http {

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() {
    impl_->stopping = true;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->eachSession([](Session& s) { s.stopRequest(); });
    {
        std::unique_lock lock(impl_->servingMutex);
        // Set under the lock, so a serve() that locks later returns without starting threads. The
        // wait releases the lock, which serve() needs to clear `serving`.
        impl_->ended = true;
        for (auto& loop : impl_->loops) loop->stop();
        impl_->servingEnded.wait(lock, [&] { return !impl_->serving; });
    }
    for (auto& t : impl_->threads) t.join();
    if (impl_->reserveFd >= 0) ::close(impl_->reserveFd);
    if (impl_->options.reservedFd >= 0) ::close(impl_->options.reservedFd);
}

Result<void> Server::serve() {
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->acceptQueued(); });
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    // Without a guard, run() would return as soon as its loop had nothing to do.
    for (auto& loop : impl_->loops) work.push_back(asio::make_work_guard(*loop));
    {
        std::lock_guard lock(impl_->servingMutex);
        if (impl_->ended) return {};
        impl_->serving = true;
        for (std::size_t i = 1; i < impl_->loops.size(); ++i) {
            impl_->threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
        }
    }
    impl_->loops.front()->run();
    // The guards go before the destructor may go on: once `serving` is false it frees the loops,
    // and a guard released after that would touch a freed loop.
    work.clear();
    std::lock_guard lock(impl_->servingMutex);
    impl_->serving = false;
    // Notified under the lock, so the destructor cannot free servingEnded during the call.
    impl_->servingEnded.notify_all();
    return {};
}

Result<void> Server::shutdown(std::chrono::steady_clock::time_point deadline) {
    impl_->stopping = true;
    std::promise<void> closed;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get(), &closed] {
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
        closed.set_value();
    });
    closed.get_future().wait_until(deadline);
    // Comes after the listener's close, as a connection accepted later would miss this pass.
    impl_->eachSession([](Session& s) { s.closeIfIdle(); });
    std::unique_lock lock(impl_->inFlight.mutex);
    if (!impl_->inFlight.idle.wait_until(lock, deadline,
                                         [&] { return impl_->inFlight.count.load() == 0; })) {
        // InFlight::end() takes this mutex, so it is released before requests are told to stop.
        lock.unlock();
        impl_->eachSession([](Session& s) { s.stopRequest(); });
        return fail("context deadline exceeded");
    }
    return {};
}

}  // namespace tamrel::http
