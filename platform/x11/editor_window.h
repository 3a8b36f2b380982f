// A top-level X11 window that a plug-in draws its editor into. One thread
// owns the window (opens, pumps and closes it); other threads only ask for
// it to be raised or closed, which the owner carries out on its next pump.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

class EditorWindow {
public:
    EditorWindow() = default;
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // True when $DISPLAY names a display; without one no editor is touched.
    static bool displayConfigured();

    // Owner thread: connects to the display and maps a window of the given
    // rectangle with `title`. False when the display cannot be opened.
    bool open(const std::string& title, int x, int y, int width, int height);
    // The window's XID (what an editor is handed), 0 before open.
    uintptr_t handle() const { return window_; }
    // Owner thread: handles pending events and requests, then waits up to
    // `waitMs` for more. False once the window was closed by the user or
    // by requestClose().
    bool pump(int waitMs);
    // Owner thread: destroys the window and leaves the display.
    void close();

    // Any thread.
    void requestClose() { closeRequested_.store(true); }
    void requestRaise() { raiseRequested_.store(true); }

private:
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    unsigned long deleteAtom_ = 0;
    bool closedByUser_ = false;
    bool destroyed_ = false;
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> raiseRequested_{false};
};

}  // namespace platform
