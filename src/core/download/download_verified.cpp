#include "core/download/download_verified.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/download/curl_request.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using DigestPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// The reason alone, so the context prefix names the destination rather than the temporary file.
Error errnoError(int err) {
    return Error(std::strerror(err), err == ENOENT ? ErrorCode::notFound : ErrorCode::none);
}

std::string toHex(const unsigned char* bytes, unsigned len) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xf]);
    }
    return out;
}

// One download in flight: the answer's status as it arrives, and the temporary file beside the
// destination that the body streams into. The temporary file is removed unless it was installed.
class Transfer {
  public:
    Transfer(const std::string& dest, mode_t mode, const EVP_MD* algorithm)
        : dest_(dest), mode_(mode), algorithm_(algorithm) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (!tmpPath_.empty()) ::unlink(tmpPath_.c_str());
    }

    // Header lines of every answer on the way, redirects and interim answers included; only the
    // latest status counts.
    void onHeaderLine(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            size_t space = line.find(' ');
            statusLine_ =
                space == std::string_view::npos ? "" : text::trimSpace(line.substr(space + 1));
            status_ = 0;
            std::from_chars(statusLine_.data(), statusLine_.data() + statusLine_.size(), status_);
            bodyStarted_ = false;
        } else if (text::trimSpace(line).empty()) {
            bodyStarted_ = status_ == 200;
        }
    }

    // False stops the transfer; failure() or rejectedStatus() then says why.
    bool onBody(std::string_view chunk) {
        if (status_ != 200) {
            rejectedStatus_ = true;
            return false;
        }
        if (!fd_) {
            if (auto ok = open(); !ok) {
                failure_ = ok.error();
                return false;
            }
        }
        if (auto ok = fs::writeAll(fd_.get(), chunk, tmpPath_); !ok) {
            failure_ = wrapf(ok.error(), "write {}: {}", dest_).error();
            return false;
        }
        if (EVP_DigestUpdate(digest_.get(), chunk.data(), chunk.size()) != 1) {
            failure_ = Error(fmt::format("write {}: digest update failed", dest_));
            return false;
        }
        return true;
    }

    const std::optional<Error>& failure() const { return failure_; }
    bool rejectedStatus() const { return rejectedStatus_; }
    bool bodyStarted() const { return bodyStarted_; }
    long status() const { return status_; }
    const std::string& statusLine() const { return statusLine_; }

    // After the whole body arrived: flush and close the temporary file, and return its digest.
    Result<std::string> finish() {
        if (!fd_) {
            if (auto ok = open(); !ok) return std::unexpected(ok.error());  // an empty body
        }
        if (::fsync(fd_.get()) != 0) {
            return wrapf(fs::sysError("sync", tmpPath_, errno), "write {}: {}", dest_);
        }
        if (::close(fd_.release()) != 0) return wrapf(errnoError(errno), "close {}: {}", dest_);
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        if (EVP_DigestFinal_ex(digest_.get(), sum, &len) != 1) {
            return failf("close {}: digest final failed", dest_);
        }
        return toHex(sum, len);
    }

    Result<void> install() {
        if (::rename(tmpPath_.c_str(), dest_.c_str()) != 0) {
            return wrapf(errnoError(errno), "rename {}: {}", dest_);
        }
        tmpPath_.clear();
        return {};
    }

  private:
    // Creates the temporary file exclusively under a fresh name, so neither a leftover nor a
    // concurrent download of the same destination can redirect or mix into the write.
    Result<void> open() {
        std::string pattern = dest_ + ".tamrel-new-XXXXXX";
        fs::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd) return wrapf(errnoError(errno), "open {}: {}", dest_);
        tmpPath_ = std::move(pattern);
        mode_t mode = mode_;
        struct stat old {};
        if (::lstat(dest_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            // A replaced file keeps its owner and mode, as an update in place would.
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
                return wrapf(errnoError(errno), "open {}: {}", dest_);
            }
            mode = old.st_mode & 07777;
        }
        if (::fchmod(fd.get(), mode) != 0) return wrapf(errnoError(errno), "open {}: {}", dest_);
        digest_.reset(EVP_MD_CTX_new());
        if (!digest_ || EVP_DigestInit_ex(digest_.get(), algorithm_, nullptr) != 1) {
            return failf("open {}: digest init failed", dest_);
        }
        fd_ = std::move(fd);
        return {};
    }

    const std::string& dest_;
    mode_t mode_;
    const EVP_MD* algorithm_;
    std::string tmpPath_;
    fs::UniqueFd fd_;
    DigestPtr digest_;
    std::string statusLine_;  // "404 Not Found"
    long status_ = 0;
    bool bodyStarted_ = false;  // the headers of a 200 answer are complete
    bool rejectedStatus_ = false;
    std::optional<Error> failure_;
};

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->onHeaderLine(std::string_view(data, size * count));
    return size * count;
}

size_t bodyCallback(char* data, size_t size, size_t count, void* user) {
    bool ok = static_cast<Transfer*>(user)->onBody(std::string_view(data, size * count));
    return ok ? size * count : 0;
}

}  // namespace

namespace {

// The download of both entry points; an empty `expectedSha256` checks no digest.
Result<void> fetchAndInstall(const std::string& url, const std::string& dest,
                             const std::string& expectedSha256, mode_t mode,
                             const TransferStop& stop) {
    // Some projects publish SHA-384 or SHA-512 digests only; the length of the hex text tells
    // them apart.
    const auto [algorithm, name] = expectedSha256.size() == 128 ? std::pair{EVP_sha512(), "sha512"}
                                   : expectedSha256.size() == 96
                                       ? std::pair{EVP_sha384(), "sha384"}
                                       : std::pair{EVP_sha256(), "sha256"};
    auto request = CurlRequest::make(url, stop);
    if (!request) return std::unexpected(request.error());
    Transfer transfer(dest, mode, algorithm);
    CURL* h = request->handle();
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bodyCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    auto performed = request->perform();
    if (transfer.failure()) return std::unexpected(*transfer.failure());
    if (transfer.rejectedStatus() || (performed && transfer.status() != 200)) {
        return failf("http get {}: status {}", url, transfer.statusLine());
    }
    if (!performed) {
        // Once a 200 answer's headers are in, a broken transfer is a failed copy of the body.
        if (transfer.bodyStarted()) return wrapf(performed.error(), "write {}: {}", dest);
        return wrapf(performed.error(), "http get {}: {}", url);
    }

    auto got = transfer.finish();
    if (!got) return std::unexpected(got.error());
    if (!expectedSha256.empty() && *got != expectedSha256) {
        return failf("{} mismatch for {}: got {}, want {}", name, url, *got, expectedSha256);
    }
    return transfer.install();
}

}  // namespace

Result<void> downloadVerified(const std::string& url, const std::string& dest,
                              const std::string& expectedSha256, mode_t mode,
                              const TransferStop& stop) {
    if (expectedSha256.empty()) return failf("download {}: no digest to check it against", url);
    return fetchAndInstall(url, dest, expectedSha256, mode, stop);
}

Result<void> downloadOverHttps(const std::string& url, const std::string& dest,
                               const std::string& expectedSha256, mode_t mode,
                               const TransferStop& stop) {
    if (expectedSha256.empty() && !url.starts_with("https://")) {
        return failf("download {}: without a digest only an https address is trusted", url);
    }
    return fetchAndInstall(url, dest, expectedSha256, mode, stop);
}

}  // namespace tamrel
