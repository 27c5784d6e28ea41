#pragma once

#include "vemo/core/Value.h"

#include <memory>
#include <openssl/x509.h>

// Owners of the OpenSSL objects the URL connection and trust evaluation use.
namespace vemo::detail {

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
struct X509StoreFree {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct X509StoreCtxFree {
    void operator()(X509_STORE_CTX* context) const noexcept { X509_STORE_CTX_free(context); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;
using X509StackPointer = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using X509StorePointer = std::unique_ptr<X509_STORE, X509StoreFree>;
using X509StoreCtxPointer = std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree>;

// A certificate from its DER bytes; nullptr when they are not one.
inline X509Pointer certificateFromDER(const Data& der)
{
    const unsigned char* bytes = der.data();
    return X509Pointer(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

// The DER bytes of a certificate; empty when it cannot be encoded.
inline Data derOf(X509* certificate)
{
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return {};
    Data der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

} // namespace vemo::detail
