/* The libintl of the Windows build (scripts/windows/build-deps.sh), which GLib calls for the
   translations of its messages. None ship with the program, and none are to be read from the
   user's disk: every call gives back the message it was handed, and no file is opened. */
#ifndef LIBINTL_H
#define LIBINTL_H

#include <locale.h>

/* The category of messages, which C leaves out; GNU libintl's value. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What comes back may be a format, checked as the one handed in. */
#define LIBINTL_FORMAT(n) __attribute__((__format_arg__(n)))

char *gettext(const char *msgid) LIBINTL_FORMAT(1);
char *dgettext(const char *domain, const char *msgid) LIBINTL_FORMAT(2);
char *dcgettext(const char *domain, const char *msgid, int category) LIBINTL_FORMAT(2);
char *ngettext(const char *msgid, const char *plural, unsigned long n) LIBINTL_FORMAT(1) LIBINTL_FORMAT(2);
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n) LIBINTL_FORMAT(2)
    LIBINTL_FORMAT(3);
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n, int category)
    LIBINTL_FORMAT(2) LIBINTL_FORMAT(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *folder);
char *bind_textdomain_codeset(const char *domain, const char *codeset);

#ifdef __cplusplus
}
#endif

#endif
