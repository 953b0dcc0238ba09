/*
 * Binds each OpenSSL type to its free function, so a handle is released on every way out of a
 * scope, early error returns included. The function is a template argument, so the deleter stores
 * nothing.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tamrel {

// Owning pointers to OpenSSL objects, each freed with the library's own function.
template <class T, void (*Free)(T*)>
struct OpenSSLDeleter {
    // unique_ptr calls this only for a pointer that is not null.
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter<BIGNUM, BN_free>>;
using GeneralNamesPtr =
    std::unique_ptr<GENERAL_NAMES, OpenSSLDeleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

}  // namespace tamrel
