// Editor windows of real effects under a private Xvfb server: the window
// takes the effect's rectangle, a second open raises it, closing and
// deleting end it, and without a display nothing of the editor is touched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/plugins/testing/plugin_fixture.h"
#include "engine/plugins/vst_editor.h"
#include "engine/plugins/vst_wrapper.h"
#include "platform/thread.h"

// Last: Xlib's macros (None, Bool, Status) would break the test headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// An Xvfb server on a display it picks itself, stopped by its pid.
class Xvfb {
public:
    Xvfb() {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // It ends with the test even when the test is ended abruptly (a
            // sanitizer's report), and holds none of the test's output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(ready[1], 3);
            const int quiet = open("/dev/null", O_WRONLY);  // its retries on taken displays are noise
            if (quiet >= 0) {
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            if (ready[0] != 3) close(ready[0]);
            if (ready[1] != 3) close(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (poll(&wait, 1, 200) <= 0) continue;
            char c;
            if (read(ready[0], &c, 1) != 1) break;
            number += c;
        }
        close(ready[0]);
        if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool waitFor(const std::function<bool()>& condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Geometry {
    int x, y, width, height;
};

class Editors : public PluginEngine {
protected:
    void SetUp() override {
        if (server_.display().empty()) GTEST_FAIL() << "Xvfb did not start";
        setenv("DISPLAY", server_.display().c_str(), 1);
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while we look
        look_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(look_, nullptr);
    }
    void TearDown() override {
        if (look_) XCloseDisplay(look_);
        unsetenv("DISPLAY");
    }

    // The top-level windows titled `title`, with their geometry.
    std::vector<Geometry> windowsTitled(const std::string& title) {
        std::vector<Geometry> found;
        Window root = DefaultRootWindow(look_), parent, *children = nullptr;
        unsigned count = 0;
        XSync(look_, False);
        if (!XQueryTree(look_, root, &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(look_, children[i], &name) && name && title == name &&
                XGetWindowAttributes(look_, children[i], &attributes) && attributes.map_state == IsViewable)
                found.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return found;
    }

    Window windowTitled(const std::string& title) {
        Window root = DefaultRootWindow(look_), parent, *children = nullptr, result = 0;
        unsigned count = 0;
        XQueryTree(look_, root, &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(look_, children[i], &name) && name && title == name) result = children[i];
            if (name) XFree(name);
        }
        if (children) XFree(children);
        return result;
    }

    // Whether top-level window `upper` lies above `lower` (XQueryTree lists them bottom to top).
    bool stackedAbove(Window upper, Window lower) {
        Window root = DefaultRootWindow(look_), parent, *children = nullptr;
        unsigned count = 0;
        XSync(look_, False);
        if (!XQueryTree(look_, root, &root, &parent, &children, &count)) return false;
        int upperAt = -1, lowerAt = -1;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == upper) upperAt = int(i);
            if (children[i] == lower) lowerAt = int(i);
        }
        if (children) XFree(children);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

    Xvfb server_;
    Display* look_ = nullptr;
};

TEST_F(Editors, TheWindowTakesTheEffectsRectangleAndGoesWithTheObject) {
    const std::string reply = ask("_newobb>>3BandEQ-vst");
    ASSERT_EQ(reply.substr(0, 3), "ov:") << reply;
    const int eq = std::stoi(reply.substr(8));
    const std::string title = wrapper(eq).displayName();
    EXPECT_EQ(message(eq, "_effEditOpen"), "");
    ASSERT_TRUE(waitFor([&] { return windowsTitled(title).size() == 1; })) << title;
    EXPECT_EQ(plugins::openEditorWindows(), 1);

    // The rectangle the effect gave its editor thread (asking it again from
    // here, while its editor runs on that thread, is not safe for DPF effects).
    const plugins::VstEditor* editor = wrapper(eq).editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitFor([&] { return editor->windowHandle() != 0; }));
    const vst2::Rect rectangle = editor->rectangle();
    const vst2::Rect* rect = &rectangle;
    const Geometry window = windowsTitled(title).at(0);
    EXPECT_EQ(window.x, rect->left);
    EXPECT_EQ(window.y, rect->top);
    EXPECT_EQ(window.width, rect->right - rect->left);
    EXPECT_EQ(window.height, rect->bottom - rect->top);
    EXPECT_GT(window.width, 50);

    // A second open raises the window above one that covers it, instead of making another.
    const Window editorWindow = windowTitled(title);
    const Window cover = XCreateSimpleWindow(look_, DefaultRootWindow(look_), 0, 0, 400, 300, 0, 0, 0);
    XMapRaised(look_, cover);
    ASSERT_TRUE(waitFor([&] { return stackedAbove(cover, editorWindow); }));
    EXPECT_EQ(message(eq, "_effEditOpen"), "");
    EXPECT_TRUE(waitFor([&] { return stackedAbove(editorWindow, cover); }));
    EXPECT_EQ(windowsTitled(title).size(), 1u);
    EXPECT_EQ(plugins::openEditorWindows(), 1);
    XDestroyWindow(look_, cover);

    // Parameters and audio go on while the editor runs.
    EXPECT_EQ(kon(eq, 0.3f, 0), "ok");
    EXPECT_EQ(message(eq, "get  0"), " 0.3");
    const int signal = make("pluginTestSignal");
    const int capture = make("pluginTestCapture");
    wire(signal, 30, eq, 10);
    wire(eq, 30, capture, 10);
    render(20);
    EXPECT_GE(plugin_testing::captured(0).size(), 20u * 512u);

    EXPECT_EQ(ask("_delobj=" + std::to_string(eq)), "ok");
    EXPECT_EQ(plugins::openEditorWindows(), 0);  // deleting waits for the editor thread
    EXPECT_TRUE(waitFor([&] { return windowsTitled(title).empty(); }));
}

TEST_F(Editors, ClosingTheWindowEndsTheEditorAndAnotherCanOpen) {
    const std::string reply = ask("_newobb>>ZamComp-vst");
    ASSERT_EQ(reply.substr(0, 3), "ov:") << reply;
    const int comp = std::stoi(reply.substr(8));
    const std::string title = wrapper(comp).displayName();
    EXPECT_EQ(message(comp, "_effEditOpen"), "");
    ASSERT_TRUE(waitFor([&] { return windowsTitled(title).size() == 1; }));

    // What a window manager sends when the user closes the window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = windowTitled(title);
    close.xclient.message_type = XInternAtom(look_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(look_, "WM_DELETE_WINDOW", False));
    XSendEvent(look_, close.xclient.window, False, NoEventMask, &close);
    XFlush(look_);
    EXPECT_TRUE(waitFor([&] { return !wrapper(comp).editorRunning(); }));
    EXPECT_TRUE(waitFor([&] { return windowsTitled(title).empty(); }));
    EXPECT_EQ(plugins::openEditorWindows(), 0);

    // A parameter set from inside a block leaves the ended editor to another thread.
    const unsigned long teardowns = plugins::editorTeardownsOnAudioThread();
    platform::markAudioThread(true);
    EXPECT_FALSE(wrapper(comp).kin(0.0f, 0));  // selects parameter 0, or sets it
    EXPECT_FALSE(wrapper(comp).kin(0.5f, 1));
    platform::markAudioThread(false);
    EXPECT_EQ(plugins::editorTeardownsOnAudioThread(), teardowns) << "an editor was torn down on the audio thread";

    EXPECT_EQ(message(comp, "_effEditOpen"), "");
    EXPECT_TRUE(waitFor([&] { return windowsTitled(title).size() == 1; }));
    EXPECT_EQ(ask("_delobj=" + std::to_string(comp)), "ok");
    EXPECT_EQ(plugins::openEditorWindows(), 0);
}

TEST_F(Editors, NoRealTimeClassIsAskedForWhileAnEditorIsOpen) {
    // An engine paced in real time (timescale 1) asks for the class on "_open".
    setenv("QEL_TIMESCALE", "1", 1);
    engine_ = std::make_unique<Engine>();
    const std::string reply = ask("_newobb>>3BandEQ-vst");
    ASSERT_EQ(reply.substr(0, 3), "ov:") << reply;
    const int eq = std::stoi(reply.substr(8));
    ASSERT_EQ(ask("_open"), "ok");
    ASSERT_EQ(ask("_close"), "ok");
    EXPECT_TRUE(platform::processRealtime());

    EXPECT_EQ(message(eq, "_effEditOpen"), "");
    ASSERT_TRUE(waitFor([&] { return plugins::openEditorWindows() == 1; }));
    ASSERT_EQ(ask("_open"), "ok");
    EXPECT_FALSE(platform::processRealtime());
    ASSERT_EQ(ask("_close"), "ok");
    EXPECT_FALSE(platform::processRealtime());

    EXPECT_EQ(ask("_delobj=" + std::to_string(eq)), "ok");
    ASSERT_EQ(ask("_open"), "ok");
    EXPECT_TRUE(platform::processRealtime());
    ASSERT_EQ(ask("_close"), "ok");
    setenv("QEL_TIMESCALE", "0", 1);
}

using NoDisplay = PluginEngine;

TEST_F(NoDisplay, OpeningAnEditorDoesNothing) {
    unsetenv("DISPLAY");
    const std::string reply = ask("_newobb>>3BandEQ-vst");
    ASSERT_EQ(reply.substr(0, 3), "ov:") << reply;
    const int eq = std::stoi(reply.substr(8));
    EXPECT_EQ(message(eq, "_effEditOpen"), "");  // asking a DPF effect for its rectangle here would crash it
    EXPECT_FALSE(wrapper(eq).editorRunning());
    EXPECT_EQ(plugins::openEditorWindows(), 0);
    EXPECT_EQ(ask("_delobj=" + std::to_string(eq)), "ok");
}

}  // namespace
