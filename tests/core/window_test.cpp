/*
 * Tests finding, pinning and minimising the main window by creating a real window with its title,
 * calling the functions under test and reading the state back through user32. On other systems a
 * single skipped test takes their place.
 */
#include <gtest/gtest.h>

#include "core/system/window.h"

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {

std::wstring wideTitle()
{
    std::string t(qv::kMainWindowTitle);
    // The first call asks for the length, the second fills the buffer. As the byte count is passed
    // explicitly, no terminator is counted or written.
    int n = MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), w.data(), n);
    return w;
}

HWND createWindow(const std::wstring& title)
{
    // A class name can be registered once per process, so the static initialiser does it on the
    // first call and later windows reuse it. The caller destroys the returned window.
    static const wchar_t* cls = [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QvPlacementTest";
        RegisterClassW(&wc);
        return L"QvPlacementTest";
    }();
    HWND h = CreateWindowExW(0, cls, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ShowWindow(h, SW_SHOW);
    return h;
}

bool topmost(HWND h)
{
    return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

} // namespace

TEST(Placement, TitleIsTheOneTheWindowCarries)
{
    EXPECT_EQ(qv::kMainWindowTitle.size(), 34u);
}

TEST(Placement, WithoutTheWindowNothingHappens)
{
    // A window whose title differs by one character is not the main window.
    std::wstring other = wideTitle();
    // Replaces the last character, so a search by prefix or by part of the title would wrongly
    // match.
    other.back() = L'3';
    HWND h = createWindow(other);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qv::findMainWindow(), nullptr);
    qv::setMainWindowTopMost(true);
    qv::minimizeMainWindow();
    EXPECT_FALSE(topmost(h));
    EXPECT_FALSE(IsIconic(h));
    DestroyWindow(h);
}

TEST(Placement, FoundByTitleTopmostSetAndClearedMinimised)
{
    HWND h = createWindow(wideTitle());
    ASSERT_NE(h, nullptr);
    RECT before {};
    GetWindowRect(h, &before);
    EXPECT_EQ(qv::findMainWindow(), static_cast<void*>(h));

    qv::setMainWindowTopMost(true);
    EXPECT_TRUE(topmost(h));
    qv::setMainWindowTopMost(false);
    EXPECT_FALSE(topmost(h));
    qv::setMainWindowTopMost(true);
    // Measured after setting, clearing and setting again, but before minimising, which itself
    // changes the rectangle.
    RECT after {};
    GetWindowRect(h, &after);
    EXPECT_TRUE(EqualRect(&before, &after)) << "position and size stay";

    qv::minimizeMainWindow();
    EXPECT_TRUE(IsIconic(h));
    DestroyWindow(h);
    // The lookup must reflect the present state: a handle kept from the earlier call would fail
    // here.
    EXPECT_EQ(qv::findMainWindow(), nullptr);
}

#else

TEST(Placement, WindowsOnly)
{
    GTEST_SKIP() << "the core places the window through user32; elsewhere the app layer does it with Qt";
}

#endif
