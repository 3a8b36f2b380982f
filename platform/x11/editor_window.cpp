/*
 * Runs one top-level window on its own Xlib connection. After open, the owner calls pump in a
 * loop: it carries out a raise request, empties the event queue, and reports by false that the
 * window should go. That return frees nothing, so the owner still calls close, which the
 * destructor also does.
 */
#include "platform/x11/editor_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdlib>

namespace platform {
namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

// A protocol error (a window an editor already destroyed, say) must not end
// the process, which Xlib's default handler does.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// XInitThreads has to come before other Xlib calls, and the static makes both calls happen once.
// The error handler holds for the whole process, not just this connection.
void prepareXlib() {
    static const bool done = [] {
        XInitThreads();
        XSetErrorHandler(ignoreError);
        return true;
    }();
    (void)done;
}

}  // namespace

EditorWindow::~EditorWindow() { close(); }

bool EditorWindow::displayConfigured() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

bool EditorWindow::open(const std::string& title, int x, int y, int width, int height) {
    if (display_ || !displayConfigured()) return false;
    prepareXlib();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    display_ = display;
    // X refuses a window of zero size, and a negative one would turn huge in the unsigned cast.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    const int screen = DefaultScreen(display);
    window_ = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
                                  BlackPixel(display, screen), 0x808080);
    XStoreName(display, window_, title.c_str());
    // Keep the rectangle the editor asked for, wherever a window manager is.
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PMinSize | USPosition;
    hints.x = x;
    hints.y = y;
    hints.width = hints.min_width = width;
    hints.height = hints.min_height = height;
    XSetWMNormalHints(display, window_, &hints);
    // Without this protocol a window manager ends the connection when the user closes the window;
    // with it, pump gets a ClientMessage.
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    deleteAtom_ = deleteAtom;
    XSetWMProtocols(display, window_, &deleteAtom, 1);
    XSelectInput(display, window_, StructureNotifyMask);
    XMapRaised(display, window_);
    XFlush(display);
    return true;
}

bool EditorWindow::pump(int waitMs) {
    Display* display = asDisplay(display_);
    if (!display) return false;
    if (raiseRequested_.exchange(false)) XRaiseWindow(display, window_);
    // Emptied before the poll, because events Xlib already holds would not make the socket
    // readable.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.window == window_ &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_)
            closedByUser_ = true;
        if (event.type == DestroyNotify && event.xdestroywindow.window == window_) destroyed_ = closedByUser_ = true;
    }
    XFlush(display);
    if (closedByUser_ || closeRequested_.load()) return false;
    // requestClose does not interrupt this wait, so it may take up to waitMs to be noticed; the
    // flag is read again afterwards.
    if (waitMs > 0) {
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, waitMs);
    }
    return !closeRequested_.load();
}

void EditorWindow::close() {
    Display* display = asDisplay(display_);
    if (!display) return;
    if (window_ && !destroyed_) XDestroyWindow(display, window_);
    XCloseDisplay(display);
    display_ = nullptr;
    window_ = 0;
}

}  // namespace platform
