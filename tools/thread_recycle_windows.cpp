// The smallest program that shows why a std::thread of the Windows build could end without
// running its function. mingw-w64's thread library (winpthreads, under std::thread) keeps a
// record per thread and hands it to the next pthread_create as soon as pthread_detach finds the
// thread marked ended. But a thread is marked ended before its exit has run the library's TLS
// callback, and that callback (run by the loader, under the loader lock that every thread start
// and end takes) still writes to the record: once it has been handed on, it marks the new thread
// ended, and a pthread_detach of the new thread then clears the record before the new thread
// reads its function from it. The new thread starts, finds no function, and ends.
//   thread_recycle_windows held          holds the loader lock while the first thread ends, as
//                                        threads starting beside it do: the second never runs
//   thread_recycle_windows [N] [joined]  N threads started at once from four threads beside
//                                        processor load, each detached (or joined), with a GUI
//                                        program's libraries loaded; counts the threads whose
//                                        function never ran
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using UnlockFn = LONG(NTAPI*)(ULONG, ULONG_PTR);

template <typename F>
F ntdll(const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

int held()
{
    auto lock = ntdll<LockFn>("LdrLockLoaderLock");
    auto unlock = ntdll<UnlockFn>("LdrUnlockLoaderLock");
    std::atomic<int> ranA {0}, ranB {0};
    HANDLE finishA = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread a([&] {
        ++ranA;
        WaitForSingleObject(finishA, INFINITE);
    });
    while (ranA == 0)
        Sleep(1);
    ULONG_PTR cookie = 0;
    lock(0, nullptr, &cookie); // a's exit now waits here, after it was marked ended
    SetEvent(finishA);
    Sleep(200);
    a.detach();                   // marked ended: its record goes back to the pool
    std::thread b([&] { ++ranB; }); // and comes out again for b
    b.detach();
    unlock(0, cookie); // a's TLS callback writes to b's record
    Sleep(1000);
    std::printf("first thread ran %d, second thread ran %d (each should be 1)\n", ranA.load(), ranB.load());
    return ranB == 1 ? 0 : 1;
}

int natural(long perCreator, bool joined)
{
    // Each library's thread attach and detach runs under the loader lock, as in the program.
    for (const wchar_t* dll : {L"user32", L"gdi32", L"ole32", L"oleaut32", L"shell32", L"ws2_32", L"comctl32",
                               L"uxtheme", L"winmm", L"imm32", L"dwmapi", L"crypt32", L"winhttp"})
        LoadLibraryW(dll);
    constexpr int kCreators = 4;
    const long total = perCreator * kCreators;
    std::unique_ptr<std::atomic<int>[]> ran(new std::atomic<int>[static_cast<std::size_t>(total)]());
    std::atomic<bool> stop {false};
    std::vector<std::thread> load, creators;
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&stop] {
            unsigned long x = 1;
            while (!stop.load(std::memory_order_relaxed))
                x = x * 6364136223846793005ul + 1;
            if (x == 0)
                std::puts("");
        });
    }
    for (int c = 0; c < kCreators; ++c) {
        creators.emplace_back([&, c] {
            for (long i = 0; i < perCreator; ++i) {
                std::atomic<int>* slot = &ran[static_cast<std::size_t>(c * perCreator + i)];
                std::thread t([slot] { ++*slot; });
                if (joined)
                    t.join();
                else
                    t.detach();
            }
        });
    }
    for (std::thread& t : creators)
        t.join();
    Sleep(5000); // the detached ones end
    long never = 0, twice = 0;
    for (long i = 0; i < total; ++i) {
        never += ran[static_cast<std::size_t>(i)] == 0 ? 1 : 0;
        twice += ran[static_cast<std::size_t>(i)] > 1 ? 1 : 0;
    }
    stop = true;
    for (std::thread& t : load)
        t.join();
    std::printf("%ld threads, %s: %ld never ran their function, %ld ran it twice\n", total,
                joined ? "joined" : "detached", never, twice);
    return never == 0 && twice == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "held") == 0)
        return held();
    return natural(argc > 1 ? std::atol(argv[1]) / 4 : 2500, argc > 2 && std::strcmp(argv[2], "joined") == 0);
}
