#pragma once

// The TLS layer of the server's connections. OpenSSL reads and writes through buffers of this
// stream that hold bytes only while they are in transit, and releases its own record buffers
// between records (SSL_MODE_RELEASE_BUFFERS): an idle keep-alive connection keeps its session
// state and one small pending read, not the four record-sized buffers per connection that a
// BIO-pair stream holds for its whole life. Included by the listener and the connection alone.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/append.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace tamrel::http {

class TlsStream {
  public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using error_code = boost::system::error_code;

    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    executor_type get_executor() { return tcp_.get_executor(); }
    boost::beast::tcp_stream& next_layer() { return tcp_; }

    template <class Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type, Token&& token) {
        return start(Handshake{}, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return start(Read{firstBuffer<boost::asio::mutable_buffer>(buffers)},
                     std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return start(Write{firstBuffer<boost::asio::const_buffer>(buffers)},
                     std::forward<Token>(token));
    }

    // --- Used by the OpenSSL BIO of this stream.

    // Copies up to `size` received bytes to `out`; 0 when none are left.
    std::size_t takeInput(char* out, std::size_t size);
    void queueOutput(const char* data, std::size_t size) { out_.append(data, size); }

  private:
    // One OpenSSL call, repeated until it needs no more input; each gives the bytes it moved.
    struct Handshake {
        static constexpr bool empty = false;
        int operator()(SSL* ssl, std::size_t& moved) const;
    };
    struct Read {
        boost::asio::mutable_buffer buffer;
        bool empty = buffer.size() == 0;
        int operator()(SSL* ssl, std::size_t& moved) const;
    };
    struct Write {
        boost::asio::const_buffer buffer;
        bool empty = buffer.size() == 0;
        int operator()(SSL* ssl, std::size_t& moved) const;
    };

    template <class Buffer, class Buffers>
    static Buffer firstBuffer(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            if (Buffer buffer(*it); buffer.size() > 0) return buffer;
        }
        return Buffer();
    }

    // What one OpenSSL call asks for next.
    enum class Next { done, input, failed };
    Next step(int result, error_code& ec);

    template <class Call>
    struct Op {
        TlsStream& stream;
        Call call;
        enum class Phase { start, flushed, received, deferred } phase = Phase::start;
        Next next = Next::input;
        bool ran = false;  // the call has run since the last input
        error_code failure{};
        std::size_t moved = 0;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
            switch (phase) {
                case Phase::start:
                    if (call.empty) return finish(self, {}, 0, true);
                    break;
                case Phase::flushed:
                    if (ec) return self.complete(ec, 0);
                    break;
                case Phase::received:
                    if (ec) return self.complete(ec, 0);
                    stream.received(n);
                    ran = false;
                    break;
                case Phase::deferred:
                    return self.complete(ec, n);
            }
            if (!ran) {
                ran = true;
                // SSL_get_error needs an empty error queue; it nearly always is, and emptying
                // an empty one costs more than looking.
                if (ERR_peek_error() != 0) ERR_clear_error();
                next = stream.step(call(stream.ssl_, moved), failure);
            }
            if (!stream.out_.empty()) {
                phase = Phase::flushed;
                return stream.flush(std::move(self));
            }
            if (next == Next::failed) return finish(self, failure, 0, phase == Phase::start);
            if (next == Next::done) return finish(self, {}, moved, phase == Phase::start);
            phase = Phase::received;
            stream.receive(std::move(self));
        }

        // A completion within the initiating call is posted: callers may not be re-entered.
        template <class Self>
        void finish(Self& self, error_code ec, std::size_t n, bool immediate) {
            if (!immediate) return self.complete(ec, n);
            phase = Phase::deferred;
            boost::asio::post(stream.get_executor(), boost::asio::append(std::move(self), ec, n));
        }
    };

    template <class Call, class Token>
    auto start(Call call, Token&& token) {
        return boost::asio::async_compose<Token, void(error_code, std::size_t)>(
            Op<Call>{*this, call}, token, tcp_);
    }

    // Sends what OpenSSL wrote, then resumes `handler`.
    template <class Handler>
    void flush(Handler&& handler) {
        auto pending = std::make_unique<std::string>(std::move(out_));
        out_ = std::string();
        auto bytes = boost::asio::buffer(*pending);
        boost::asio::async_write(
            tcp_, bytes,
            [pending = std::move(pending), handler = std::forward<Handler>(handler)](
                error_code ec, std::size_t) mutable { handler(ec, 0); });
    }

    // Reads what the peer sends next, then resumes `handler` with the number of bytes.
    template <class Handler>
    void receive(Handler&& handler) {
        tcp_.async_read_some(boost::asio::buffer(inputSpace()), std::forward<Handler>(handler));
    }

    // Room for the next read: small while a connection idles, a whole record once reads fill it.
    boost::asio::mutable_buffer inputSpace();
    void received(std::size_t size);

    boost::beast::tcp_stream tcp_;
    SSL* ssl_ = nullptr;
    std::unique_ptr<char[]> in_;
    std::size_t inCapacity_ = 0;
    std::size_t inBegin_ = 0;
    std::size_t inEnd_ = 0;
    bool lastReadFilled_ = false;
    std::string out_;
};

}  // namespace tamrel::http
