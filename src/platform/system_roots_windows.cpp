// The roots of Windows' ROOT store (the machine's and the user's, as the system merges them),
// handed to OpenSSL.
#include "platform/system_roots.hpp"

#include <memory>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <windows.h>
#include <wincrypt.h>

bool has_system_store_roots() { return true; }

void add_system_store_roots(x509_store_st* store) {
    HCERTSTORE system_store = CertOpenSystemStoreW(0, L"ROOT");
    if (!system_store) return;
    const CERT_CONTEXT* context = nullptr;
    while ((context = CertEnumCertificatesInStore(system_store, context)) != nullptr) {
        const unsigned char* bytes = context->pbCertEncoded;
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            d2i_X509(nullptr, &bytes, static_cast<long>(context->cbCertEncoded)), X509_free);
        // A repeat (the same root in the machine's and the user's store) is refused harmlessly.
        if (cert) X509_STORE_add_cert(store, cert.get());
    }
    CertCloseStore(system_store, 0);
    ERR_clear_error();
}
