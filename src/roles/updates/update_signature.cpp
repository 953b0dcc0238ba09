/*
 * Checks detached signatures and computes file digests with OpenSSL, the two halves of accepting a
 * signed update. The signature covers only the short statement; the executable is tied to it by
 * its SHA-256, which the caller compares with the one the statement names. The two public
 * functions share no state. OpenSSL objects sit in unique_ptrs with their own free functions, so
 * every early return releases them.
 */
#include "roles/updates/update_signature.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fmt/format.h>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::roles {

namespace {

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Result<PublicKey> parsePublicKey(std::string_view pem) {
    // The BIO reads straight from `pem` without copying it, so the view has to stay valid until
    // the key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    // A BIO that could not be allocated gives a null key too, and so ends in the same error as
    // text that is no PEM key.
    PublicKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                  EVP_PKEY_free);
    if (!key) return fail("update signing key: not a PEM public key");
    // verifyDetachedSignature knows just these two ways to verify; another type, such as RSA,
    // would otherwise be treated as an EC key there.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 &&
        EVP_PKEY_get_id(key.get()) != EVP_PKEY_EC) {
        return fail("update signing key: neither Ed25519 nor ECDSA");
    }
    return key;
}

// The file's bytes mapped read-only, digested in one pass.
class MappedFile {
  public:
    ~MappedFile() {
        // Skips what was never mapped: an empty file, or a file whose mmap failed.
        if (data_ != MAP_FAILED && size_ > 0) ::munmap(data_, size_);
    }
    // The mapping stays valid after `fd` closes on return, so the object owns only the mapping.
    static Result<std::unique_ptr<MappedFile>> open(const std::string& path) {
        fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::unexpected(fs::sysError("open", path, errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
        auto mapped = std::unique_ptr<MappedFile>(new MappedFile());
        mapped->size_ = static_cast<size_t>(st.st_size);
        // mmap refuses a length of zero, so an empty file stays unmapped and data() gives null
        // with size 0.
        if (mapped->size_ == 0) return mapped;
        mapped->data_ = ::mmap(nullptr, mapped->size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapped->data_ == MAP_FAILED) return std::unexpected(fs::sysError("mmap", path, errno));
        return mapped;
    }
    const unsigned char* data() const {
        return size_ == 0 ? nullptr : static_cast<const unsigned char*>(data_);
    }
    size_t size() const { return size_; }

  private:
    MappedFile() = default;
    void* data_ = MAP_FAILED;
    size_t size_ = 0;
};

}  // namespace

Result<void> verifyDetachedSignature(std::string_view message, std::string_view publicKeyPem,
                                     std::string_view signature) {
    auto key = parsePublicKey(publicKeyPem);
    if (!key) return std::unexpected(key.error());
    DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ed25519 = EVP_PKEY_get_id(key->get()) == EVP_PKEY_ED25519;
    // Ed25519 does its own hashing and OpenSSL demands a null digest for it; ECDSA needs the
    // digest named.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, ed25519 ? nullptr : EVP_sha256(), nullptr,
                                     key->get()) != 1) {
        return fail("update signing key: cannot verify with it");
    }
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // Only 1 means a match. A wrong signature gives 0 and a malformed one may give a negative
    // value, so a plain truth test would accept the latter.
    if (EVP_DigestVerify(ctx.get(), sig, signature.size(), bytes, message.size()) != 1) {
        return fail("signature does not match");
    }
    return {};
}

Result<std::string> fileSha256Hex(const std::string& path) {
    auto file = MappedFile::open(path);
    if (!file) return std::unexpected(file.error());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest((*file)->data(), (*file)->size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return failf("sha256 {}: digest failed", path);
    }
    std::string hex;
    // Two digits per byte keep leading zeros: 0x0a becomes "0a". The 32 bytes thus give 64
    // lower-case digits, the form isSha256Hex demands and checkUpdateStatement compares as text.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace tamrel::roles
