/*
 * Opens single sign-on tokens and remembers the ones already used. decryptSSOToken decodes the
 * text, derives the key, splits off the nonce, decrypts and then parses the payload, and the first
 * step that fails ends it with its own error. It returns the expiry without judging it: the caller
 * compares it with the clock and then calls claim. The used tokens are the only lasting state,
 * guarded by a mutex.
 */
#include "mailsvc/groupware/sso_token.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "core/tls/openssl_ptr.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

constexpr size_t ssoNonceSize = 12;
constexpr size_t ssoTagSize = 16;

using CipherCtxPtr =
    std::unique_ptr<EVP_CIPHER_CTX, OpenSSLDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// The digest's 32 bytes are exactly the key length AES-256 needs; the same function makes the keys
// under which used tokens are remembered.
std::array<unsigned char, 32> sha256Of(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

auto bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// AES-256-GCM open of `sealed` (ciphertext and tag) without additional data.
Result<std::string> openAESGCM(const std::array<unsigned char, 32>& key, std::string_view nonce,
                               std::string_view sealed) {
    // Without this check the subtraction below would wrap around for input shorter than a tag.
    if (sealed.size() < ssoTagSize) return fail("decrypt: cipher: message authentication failed");
    const std::string_view cipherText = sealed.substr(0, sealed.size() - ssoTagSize);
    // Copied because EVP_CIPHER_CTX_ctrl takes a pointer to non-const data, which a view cannot
    // give.
    std::string tag(sealed.substr(sealed.size() - ssoTagSize));
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipherText.size(), '\0');
    int len = 0;
    int finalLen = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. EVP_DecryptUpdate already writes plain text that is not yet authenticated;
    // the tag is compared in EVP_DecryptFinal_ex, so `plain` may be returned only after that
    // succeeds.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytesOf(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          bytesOf(cipherText), static_cast<int>(cipherText.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(ssoTagSize),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &finalLen) != 1) {
        return fail("decrypt: cipher: message authentication failed");
    }
    plain.resize(static_cast<size_t>(len + finalLen));
    return plain;
}

Result<SSOTokenPayload> parseSSOPayload(const std::string& text) {
    // The false turns off exceptions; malformed text comes back as a discarded value instead.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return fail("invalid character in token payload");
    SSOTokenPayload payload;
    // A bare null leaves the expiry at 0, which the caller's clock check then treats as long
    // expired.
    if (json.is_null()) return payload;
    if (!json.is_object()) return fail("token payload is no JSON object");
    // Unknown keys are ignored, and a missing or null field keeps its default.
    for (const auto& [key, value] : json.items()) {
        if (key == "e" || key == "p") {
            if (value.is_null()) continue;
            if (!value.is_string()) return fail("token payload: \"" + key + "\" is no text");
            (key == "e" ? payload.email : payload.password) = value.get<std::string>();
        } else if (key == "x") {
            if (value.is_null()) continue;
            if (!value.is_number_integer()) return fail("token payload: \"x\" is no integer");
            // Values above INT64_MAX are held as unsigned; 9223372036854775808 would turn negative
            // in the conversion below.
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
                return fail("token payload: \"x\" is out of range");
            }
            payload.expiry = value.get<std::int64_t>();
        }
    }
    return payload;
}

}  // namespace

std::optional<std::string> decodeBase64URL(std::string_view encoded) {
    std::string standard;
    standard.reserve(encoded.size() + 3);
    for (char c : encoded) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain) {
            standard += c;
        } else if (c == '-') {
            standard += '+';
        } else if (c == '_') {
            standard += '/';
        } else {
            return std::nullopt;
        }
    }
    // Four characters carry three bytes. One left over holds just 6 bits, less than a byte, so no
    // valid encoding has that length.
    if (standard.size() % 4 == 1) return std::nullopt;
    // A length of 22 leaves 2, so "==" is added; the outer remainder turns 4 into 0 when nothing
    // is missing.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return text::decodeBase64(standard);
}

Result<SSOTokenPayload> decryptSSOToken(std::string_view token, std::string_view agentToken) {
    std::optional<std::string> raw = decodeBase64URL(token);
    if (!raw) return fail("decode token: illegal base64 data");
    const auto key = sha256Of(agentToken);
    if (raw->size() < ssoNonceSize) return fail("token too short");
    const std::string_view bytes = *raw;
    auto plain = openAESGCM(key, bytes.substr(0, ssoNonceSize), bytes.substr(ssoNonceSize));
    if (!plain) return std::unexpected(plain.error());
    return parseSSOPayload(*plain);
}

// Expired entries are removed first, under the same lock as the insertion, so of two simultaneous
// claims of one token only one gets true. An entry expiring exactly at `now` stays, matching the
// caller, which still accepts such a token.
bool UsedSSOTokens::claim(std::string_view token, std::int64_t expiry, std::int64_t now) {
    const auto digest = sha256Of(token);
    std::string key(reinterpret_cast<const char*>(digest.data()), digest.size());
    std::lock_guard lock(mutex_);
    std::erase_if(expiries_, [now](const auto& entry) { return entry.second < now; });
    return expiries_.emplace(std::move(key), expiry).second;
}

}  // namespace tamrel::mailsvc::groupware
