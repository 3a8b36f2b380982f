// The editor window of one VST effect, on a thread of its own: the thread
// opens an X11 window of the effect's rectangle, hands it to the effect and
// idles the editor until the window is closed. The audio and control threads
// never wait for it: they only set flags it reads between idle calls.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "engine/plugins/vst2_interface.h"
#include "platform/x11/editor_window.h"

namespace plugins {

class VstEditor {
public:
    VstEditor(vst2::Effect* effect, std::string title);
    // Closes the window and waits for the thread: the effect's editor code
    // runs no more once this returns.
    ~VstEditor();

    bool running() const { return running_.load(); }
    void raise() { window_.requestRaise(); }
    // A parameter changed: idle the editor soon.
    void refresh() { refresh_.store(true); }

    // The window's XID once it is open (0 before and after), and the
    // rectangle the effect asked for, valid once the handle was seen.
    uintptr_t windowHandle() const { return handle_.load(); }
    vst2::Rect rectangle() const { return rect_; }

private:
    void run();

    vst2::Effect* effect_;
    std::string title_;
    platform::EditorWindow window_;
    std::atomic<bool> running_{true};
    std::atomic<bool> refresh_{false};
    std::atomic<uintptr_t> handle_{0};
    vst2::Rect rect_{};  // written before handle_ is published
    std::thread thread_;
};

// Editor windows open now, across all effects. While it is not 0 the
// process does not ask for the real-time class.
int openEditorWindows();

// Editors torn down on the audio thread so far (tests prove there are none).
unsigned long editorTeardownsOnAudioThread();

}  // namespace plugins
