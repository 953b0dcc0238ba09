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
        impl_->ended = true;
        impl_->ioc.stop();
        impl_->servingEnded.wait(lock, [&] { return !impl_->serving; });
    }
    for (auto& t : impl_->threads) t.join();
    if (impl_->reserveFd >= 0) ::close(impl_->reserveFd);
}

Result<void> Server::serve() {
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->accept(); });
    auto work = asio::make_work_guard(impl_->ioc);
    {
        std::lock_guard lock(impl_->servingMutex);
        if (impl_->ended) return {};
        impl_->serving = true;
        for (unsigned i = 1; i < impl_->threadCount; ++i) {
            impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
        }
    }
    impl_->ioc.run();
    std::lock_guard lock(impl_->servingMutex);
    impl_->serving = false;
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
    impl_->eachSession([](Session& s) { s.closeIfIdle(); });
    std::unique_lock lock(impl_->inFlight.mutex);
    if (!impl_->inFlight.idle.wait_until(lock, deadline,
                                         [&] { return impl_->inFlight.count == 0; })) {
        lock.unlock();
        impl_->eachSession([](Session& s) { s.stopRequest(); });
        return fail("context deadline exceeded");
    }
    return {};
}

}  // namespace tamrel::http
