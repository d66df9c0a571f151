/* iconv for GMime on Windows, where the C library has none: GLib already carries a converter over
 * the Windows code pages (windows-1251, koi8-r, utf-8, ...), reached through g_iconv. GMime calls
 * these four names only. */
#ifndef QUARROW_ICONV_SHIM_H
#define QUARROW_ICONV_SHIM_H

#include <glib.h>

typedef GIConv iconv_t;

static inline iconv_t iconv_open(const char* to_code, const char* from_code) {
    return g_iconv_open(to_code, from_code);
}

static inline size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left) {
    return g_iconv(cd, in, in_left, out, out_left);
}

static inline int iconv_close(iconv_t cd) {
    return g_iconv_close(cd);
}

#endif
