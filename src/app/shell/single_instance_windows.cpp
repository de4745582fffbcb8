// The running program holds a named mutex for the session and a message-only window named after
// it; a later start that finds the mutex taken sends that window its request and ends. The
// system frees the mutex and the window of a program that crashed.
#include "shell/single_instance.h"

#include <QElapsedTimer>
#include <QThread>

#include <windows.h>

namespace qv {
namespace {

constexpr wchar_t kClass[] = L"QuorvaneSingleInstance";
constexpr UINT kComeForward = WM_APP + 1;
constexpr LRESULT kDone = 0x51;
// The running program makes its window right after taking the mutex: this is only the limit for
// one taken at the same moment, or one that is stuck in its start.
constexpr int kFindMs = 1000;
// The answer comes once the running window has been brought forward; this process keeps the right
// to set the foreground, which it handed on, until then.
constexpr UINT kAnswerMs = 2000;

LRESULT CALLBACK listen(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == kComeForward) {
        if (auto* comeForward = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            comeForward && *comeForward)
            (*comeForward)();
        return kDone;
    }
    return DefWindowProcW(window, message, w, l);
}

void registerClass()
{
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = listen;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = kClass;
        return RegisterClassW(&c) != 0;
    }();
    Q_UNUSED(registered);
}

} // namespace

SingleInstance::~SingleInstance()
{
    if (listener_) DestroyWindow(static_cast<HWND>(listener_));
    if (claim_) CloseHandle(claim_);
}

bool SingleInstance::askRunning()
{
    const std::wstring title = name_.toStdWString();
    QElapsedTimer clock;
    clock.start();
    HWND running = nullptr;
    while (!(running = FindWindowExW(HWND_MESSAGE, nullptr, kClass, title.c_str())) && clock.elapsed() < kFindMs)
        QThread::msleep(10);
    // A running program without its window is still running: this one ends all the same.
    if (!running) return true;
    DWORD pid = 0;
    GetWindowThreadProcessId(running, &pid);
    // Started by the user just now, this process may set the foreground window; the running one may not.
    AllowSetForegroundWindow(pid);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(running, kComeForward, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &answer);
    return true;
}

bool SingleInstance::handOverOrListen(std::function<void()> comeForward)
{
    const std::wstring mutexName = L"Local\\" + name_.toStdWString();
    claim_ = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (claim_ && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim_);
        claim_ = nullptr;
        return askRunning();
    }
    // Without the mutex (the system refused it) this program runs all the same, and listens.
    comeForward_ = std::move(comeForward);
    registerClass();
    const std::wstring title = name_.toStdWString();
    HWND window = CreateWindowExW(0, kClass, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&comeForward_));
        // A later start without administrator rights may still ask one that has them.
        ChangeWindowMessageFilterEx(window, kComeForward, MSGFLT_ALLOW, nullptr);
        listener_ = window;
    }
    return false;
}

} // namespace qv
