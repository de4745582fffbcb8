// A program that Wine cannot finish, for tests/windows/wine_emu_check.sh. Another thread waits for
// ever while the main thread
// - "fault": faults, and its crash handler faults again, as a crash handler does on a corrupted
//   heap. Each fault runs the handler deeper into the stack until it overflows in the last page;
//   Wine then ends the thread without its server knowing, and the process stays.
// - "wait": waits too.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

volatile int* const nowhere = nullptr;

DWORD WINAPI waitForever(void*)
{
    Sleep(INFINITE);
    return 0;
}

LONG WINAPI faultAgain(EXCEPTION_POINTERS*)
{
    return *nowhere;
}

} // namespace

int main(int argc, char** argv)
{
    const bool fault = argc > 1 && std::strcmp(argv[1], "fault") == 0;
    const bool wait = argc > 1 && std::strcmp(argv[1], "wait") == 0;
    if (!fault && !wait) {
        std::fprintf(stderr, "usage: lost_main_thread_windows fault|wait\n");
        return 2;
    }
    CloseHandle(CreateThread(nullptr, 0, waitForever, nullptr, 0, nullptr));
    std::printf("started\n");
    std::fflush(stdout);
    if (wait) Sleep(INFINITE);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(faultAgain);
    return *nowhere;
}
