// Linux keeps its trusted roots where OpenSSL's default paths look; nothing more to add.
#include "platform/system_roots.hpp"

bool has_system_store_roots() { return false; }
void add_system_store_roots(x509_store_st*) {}
