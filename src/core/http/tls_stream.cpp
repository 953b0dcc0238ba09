/*
 * Joins OpenSSL to an asynchronous socket through a custom BIO that does no network work itself.
 * Bytes from the socket land in `in_` by way of inputSpace() and received(), and OpenSSL takes
 * them out through bioRead; what it writes goes through bioWrite into `out_`, to be sent later.
 * The call objects at the end each run one OpenSSL function, and step() turns its result into what
 * the operation does next.
 */
#include "core/http/tls_stream.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace tamrel::http {

namespace {

// The first read of a record: enough for a request's headers, small while the connection idles.
constexpr std::size_t smallRead = 512;
// A whole TLS record with its header and the cipher's overhead.
constexpr std::size_t recordRead = 17 * 1024;
// What one write hands to OpenSSL at most, so the encrypted copy stays bounded.
constexpr std::size_t writePiece = 64 * 1024;

TlsStream* streamOf(BIO* bio) {
    return static_cast<TlsStream*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    streamOf(bio)->queueOutput(data, static_cast<std::size_t>(size));
    return size;
}

int bioRead(BIO* bio, char* out, int size) {
    BIO_clear_retry_flags(bio);
    std::size_t got = streamOf(bio)->takeInput(out, static_cast<std::size_t>(size));
    // An empty buffer is not the end of the stream: the retry flag makes SSL_get_error report
    // SSL_ERROR_WANT_READ, which step() turns into Next::input. Without it the -1 would count as a
    // broken connection.
    if (got == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(got);
}

long bioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* streamBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tamrel stream");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

}  // namespace

TlsStream::TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
    : tcp_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
    if (!ssl_) return;
    BIO* bio = BIO_new(streamBioMethod());
    if (!bio) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        return;
    }
    BIO_set_data(bio, this);
    // The one BIO serves both directions and SSL_set_bio takes over its reference, so SSL_free
    // releases it as well.
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() {
    if (ssl_) SSL_free(ssl_);
}

std::size_t TlsStream::takeInput(char* out, std::size_t size) {
    std::size_t got = std::min(size, inEnd_ - inBegin_);
    if (got == 0) return 0;
    std::memcpy(out, in_.get() + inBegin_, got);
    inBegin_ += got;
    if (inBegin_ == inEnd_) {
        inBegin_ = inEnd_ = 0;
        // A record-sized buffer is not kept past its record.
        if (inCapacity_ > smallRead) {
            in_.reset();
            inCapacity_ = 0;
        }
    }
    return got;
}

boost::asio::mutable_buffer TlsStream::inputSpace() {
    // A read that filled its buffer suggests more is waiting: 512 bytes filled make the next
    // buffer 17408, and a shorter read leads back to 512. The swap happens only while the buffer
    // is empty, as it would drop unread bytes.
    const std::size_t wanted = lastReadFilled_ ? recordRead : smallRead;
    if (inEnd_ == 0 && inCapacity_ != wanted) {
        in_.reset(new char[wanted]);
        inCapacity_ = wanted;
    }
    return boost::asio::buffer(in_.get() + inEnd_, inCapacity_ - inEnd_);
}

void TlsStream::received(std::size_t size) {
    inEnd_ += size;
    lastReadFilled_ = inEnd_ == inCapacity_;
}

TlsStream::Next TlsStream::step(int result, error_code& ec) {
    if (result > 0) return Next::done;
    // The call objects answer -1 for a null `ssl_`, which has to be caught before SSL_get_error is
    // given it.
    if (!ssl_) {
        ec = boost::asio::error::no_memory;
        return Next::failed;
    }
    // There is no case for SSL_ERROR_WANT_WRITE because bioWrite takes all it is given and never
    // asks for a retry.
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            return Next::input;
        case SSL_ERROR_ZERO_RETURN:
            ec = boost::asio::error::eof;
            return Next::failed;
        case SSL_ERROR_SSL:
            ec = error_code(static_cast<int>(ERR_get_error()),
                            boost::asio::error::get_ssl_category());
            return Next::failed;
        default:
            ec = boost::asio::ssl::error::stream_truncated;
            return Next::failed;
    }
}

int TlsStream::Handshake::operator()(SSL* ssl, std::size_t&) const {
    return ssl ? SSL_do_handshake(ssl) : -1;
}

int TlsStream::Read::operator()(SSL* ssl, std::size_t& moved) const {
    const std::size_t size = std::min<std::size_t>(buffer.size(), INT_MAX);
    return ssl ? SSL_read_ex(ssl, buffer.data(), size, &moved) : -1;
}

int TlsStream::Write::operator()(SSL* ssl, std::size_t& moved) const {
    // Of 200000 bytes one call takes 65536 and reports that in `moved`; the caller comes back for
    // the rest.
    const std::size_t size = std::min(buffer.size(), writePiece);
    return ssl ? SSL_write_ex(ssl, buffer.data(), size, &moved) : -1;
}

}  // namespace tamrel::http
