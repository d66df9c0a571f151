#pragma once
// The roots the operating system trusts beyond OpenSSL's default paths (which SSL_CERT_FILE and
// SSL_CERT_DIR steer): on Windows the certificates of the system's ROOT store; none on Linux,
// where the default paths are the system's own store.

struct x509_store_st; // OpenSSL's X509_STORE

// Whether add_system_store_roots adds anything on this system.
bool has_system_store_roots();
// Adds them to the store; certificates that do not decode are passed over.
void add_system_store_roots(x509_store_st* store);
