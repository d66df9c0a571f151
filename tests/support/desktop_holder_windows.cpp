// Keeps the Wine prefix's desktop open while the Windows tests run.
//
// Under Wine the desktop is a process of its own (explorer.exe), started by the first program that
// touches the window system and ended a second after the last one leaves. Started by a test, it
// would inherit that test's output pipe and hold it as long as other tests keep it alive, so ctest
// would wait for the test's end until its time limit. The test script starts this program first,
// with its standard handles on /dev/null: the desktop then starts from here, holds nothing of a
// test's, and stays up until the script ends the prefix's processes. Once the desktop is there it
// makes the file named by its argument, which the script waits for.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    GetDesktopWindow();
    if (argc > 1) {
        HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    for (;;) Sleep(INFINITE);
}
