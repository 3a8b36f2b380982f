/*
 * Runs one effect's editor on its own thread until the window closes or the destructor asks it to.
 * The dispatcher calls made here all come from run(); other threads reach it through window
 * requests and atomics. The destructor joins, so the effect must outlive the VstEditor.
 */
#include "engine/plugins/vst_editor.h"

#include <cfenv>

#include "platform/thread.h"

namespace plugins {
namespace {

std::atomic<int> openWindows{0};
std::atomic<unsigned long> audioThreadTeardowns{0};

constexpr int kIdleIntervalMs = 30;

}  // namespace

int openEditorWindows() { return openWindows.load(); }

unsigned long editorTeardownsOnAudioThread() { return audioThreadTeardowns.load(); }

// thread_ is declared last, so the members run() uses exist before it starts.
VstEditor::VstEditor(vst2::Effect* effect, std::string title)
    : effect_(effect), title_(std::move(title)), thread_([this] { run(); }) {}

VstEditor::~VstEditor() {
    if (platform::onAudioThread()) ++audioThreadTeardowns;
    window_.requestClose();
    if (thread_.joinable()) thread_.join();
}

void VstEditor::run() {
    // The engine's threads run without flush-to-zero; so does this one.
    std::fesetenv(FE_DFL_ENV);
    ++openWindows;
    vst2::Rect* rect = nullptr;
    effect_->dispatcher(effect_, vst2::effEditGetRect, 0, 0, &rect, 0.0f);
    int x = 0, y = 0, width = 0, height = 0;
    if (rect) {
        x = rect->left;
        y = rect->top;
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        rect_ = *rect;
    }
    if (window_.open(title_, x, y, width, height)) {
        effect_->dispatcher(effect_, vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window_.handle()), 0.0f);
        // Published after rect_ is filled, so a reader that sees a nonzero handle can read the
        // rectangle.
        handle_.store(window_.handle());
        effect_->dispatcher(effect_, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
        // A pending refresh is consumed here and makes this pump wait 0 instead of 30 ms.
        while (window_.pump(refresh_.exchange(false) ? 0 : kIdleIntervalMs))
            effect_->dispatcher(effect_, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
        effect_->dispatcher(effect_, vst2::effEditClose, 0, 0, nullptr, 0.0f);
        handle_.store(0);
        window_.close();
    }
    // Lowered before running_ clears, so an editor seen as ended is no longer counted.
    --openWindows;
    running_.store(false);
}

}  // namespace plugins
