// Keeps the static GIO of the Windows build from starting a thread of its own before main.
//
// GIO comes in with the mail library. Its constructor starts, before main, a thread that reads the
// system's application associations and installed packages, in a COM apartment with a window of its
// own, for GIO's application lookups, which this program never makes. Nobody could join that
// thread: a short run ended while it was still at work, and under Wine its window started the
// desktop process, which kept the caller's output pipe open. The mail library's programs are linked
// with --wrap for GIO's start-up call (src/mail/CMakeLists.txt), which comes here; GIO's own lookups
// would still call the original, which then starts the thread when it is first needed.
extern "C" {
void __real_gio_win32_appinfo_init(int wait);

void __wrap_gio_win32_appinfo_init(int wait) {
    // The constructor's call is the one that does not wait.
    if (wait) __real_gio_win32_appinfo_init(wait);
}
}
