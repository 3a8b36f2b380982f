/*
 * Hosts one VST 2 effect as a patch object. `load` opens the shared object, runs the handshake and
 * turns the effect's counts into ports; after that the engine's calls become dispatcher opcodes,
 * parameter writes and audio blocks. Control values arrive through `kin` and text through
 * `conversate`. `process` switches the effect on at its first block, and `reset` or the destructor
 * switches it off again. The channel arrays are sized by `allocateChannels`, so a new block size
 * has to go through `setbuffersize`. Sample rate and block size are also kept file-wide for the
 * answers in `hostCallback`.
 */
#include "engine/plugins/vst_wrapper.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/plugins/vst_editor.h"
#include "objects/core/qel_error.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "platform/x11/editor_window.h"

namespace plugins {
namespace {

// Shared by all wrappers, because the callback cannot tell which wrapper an effect belongs to
// while the module's entry is still running.
std::atomic<int> sampleRate{44100};
std::atomic<int> blockSize{512};

// More channels than this and the effect record is taken as garbage.
constexpr int kMaxEffectChannels = 256;
constexpr int kMaxEffectParams = 100000;
constexpr int kMaxPortCount = 9;  // the engine cuts port counts to this

// The effect's questions. The wrapper never calls back into the effect from
// here: the effect is inside one of its own calls, possibly still under
// construction (the module's entry asks before it returns the record).
intptr_t hostCallback(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    switch (opcode) {
    case vst2::audioMasterVersion: return 2;
    case vst2::audioMasterGetSampleRate: return sampleRate.load();
    case vst2::audioMasterGetBlockSize: return blockSize.load();
    default: return 0;
    }
}

// A text the module wrote into `buffer`, cut at the buffer's end whatever
// the module did, with what a reply cannot carry left out.
std::string boundedText(const char* buffer, size_t size) {
    // strnlen stops at the buffer's size, so a text without a terminator is still read within
    // bounds.
    std::string text(buffer, strnlen(buffer, size));
    // The cast keeps bytes above 127, such as those of UTF-8 letters: as a signed char they would
    // be negative and fall below 32.
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32; });
    return text;
}

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NaN fails both comparisons and so counts as out of range.
bool inUnitRange(float value) { return value >= 0.0f && value <= 1.0f; }

// int(v) for the texts, without undefined conversions.
int wholePart(float value) {
    if (std::isnan(value)) return 0;
    // NaN is dealt with first, since it would pass neither bound check and reach the cast. Values
    // at or past the int range stick to its ends, while 8.9 gives 8 and -0.5 gives 0.
    if (value >= 2147483647.0f) return 2147483647;
    if (value <= -2147483648.0f) return -2147483647 - 1;
    return int(value);
}

}  // namespace

int VstWrapper::currentSampleRate() { return sampleRate.load(); }
int VstWrapper::currentBlockSize() { return blockSize.load(); }

// Needs `effect_` to be set; there is no check here, so callers that can run without an effect,
// like the destructor, test it first.
intptr_t VstWrapper::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::unique_ptr<VstWrapper> VstWrapper::load(const std::string& path) {
    // The constructor is private, so make_unique cannot be used. From here on an early return or a
    // throw cleans up through the destructor.
    std::unique_ptr<VstWrapper> wrapper(new VstWrapper());
    wrapper->kouts = 1;
    wrapper->module_ = platform::openModule(path);
    if (!wrapper->module_) return nullptr;
    auto entry = reinterpret_cast<vst2::EntryFunction>(platform::moduleSymbol(wrapper->module_, "VSTPluginMain"));
    if (!entry) entry = reinterpret_cast<vst2::EntryFunction>(platform::moduleSymbol(wrapper->module_, "main"));
    if (!entry) return nullptr;

    vst2::Effect* effect = nullptr;
    {
        // The entry runs the module's code: keep its control-word changes out.
        std::fenv_t saved;
        std::fegetenv(&saved);
        effect = entry(hostCallback);
        std::fesetenv(&saved);
    }
    // Null means that the module is no effect at all; an effect that is one but cannot be hosted
    // throws further down.
    if (!effect || effect->magic != vst2::kMagic || !effect->dispatcher) return nullptr;
    wrapper->effect_ = effect;
    const intptr_t identity = wrapper->dispatch(vst2::effIdentify);
    // An answer of 0 is accepted as well as the expected one. The cast compares just the low 32
    // bits of the pointer-sized result.
    if (identity != 0 && int32_t(identity) != vst2::kIdentifyAnswer) {
        wrapper->effect_ = nullptr;  // not ours to close: it was never opened
        return nullptr;
    }

    wrapper->shortName_ = fileName(path);
    const int32_t inputs = effect->numInputs, outputs = effect->numOutputs, params = effect->numParams;
    // The flag decides which of the two process functions will be called, so only that one has to
    // exist.
    const bool replacing = (effect->flags & vst2::kFlagCanReplacing) != 0;
    const char* refusal = nullptr;
    if (inputs < 0 || outputs < 0 || inputs > kMaxEffectChannels || outputs > kMaxEffectChannels)
        refusal = "the effect reports an impossible number of audio channels.";
    else if (params < 0 || params > kMaxEffectParams)
        refusal = "the effect reports an impossible number of parameters.";
    else if (replacing ? !effect->processReplacing : !effect->process)
        refusal = "the effect has no process function.";
    else if (params > 0 && (!effect->setParameter || !effect->getParameter))
        refusal = "the effect has no parameter functions.";
    // Clearing `effect_` before the throw matters: unwinding destroys the wrapper, and its
    // destructor would otherwise send effClose to an effect that was never opened.
    if (refusal) {
        wrapper->effect_ = nullptr;
        throw QelError::format("%s:: %s", wrapper->shortName_.c_str(), refusal);
    }

    wrapper->effectInputs_ = inputs;
    wrapper->effectOutputs_ = outputs;
    wrapper->params_ = params;
    // The test's DirectEffect repeats this sequence call for call, so a change of order here
    // belongs there too.
    wrapper->dispatch(vst2::effSetProgram, 0, 0);
    wrapper->dispatch(vst2::effOpen);
    wrapper->dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    wrapper->dispatch(vst2::effSetBlockSize, 0, 512);

    // Counts above nine are cut by the engine, which reports them.
    wrapper->ains = inputs;
    wrapper->aouts = outputs;
    // Six parameters give six inputs; 27 give two, a select and a value. The MIDI input of an
    // instrument comes after these: with 3 parameters it is index 3 and `kins` becomes 4.
    wrapper->selectMode_ = params >= 9;
    wrapper->kins = params >= 9 ? 2 : params;
    if (effect->flags & vst2::kFlagIsSynth) {
        wrapper->midiInput_ = wrapper->kins;
        ++wrapper->kins;
    }

    // Zeroed and four times the nominal length: an effect that writes nothing leaves an empty
    // text, and one that writes too much has some room.
    char product[vst2::kProductStringLength * 4] = {};
    char vendor[vst2::kVendorStringLength * 4] = {};
    wrapper->dispatch(vst2::effGetProductString, 0, 0, product);
    wrapper->dispatch(vst2::effGetVendorString, 0, 0, vendor);
    const std::string productText = boundedText(product, sizeof product);
    const std::string vendorText = boundedText(vendor, sizeof vendor);
    wrapper->displayName_ = productText.size() > 1 && vendorText.size() > 1 ? vendorText + " - " + productText
                                                                            : wrapper->shortName_;

    // The event list is set up once and `kin` only rewrites the data bytes. It holds the address
    // of a member, so the wrapper must stay where it was built.
    wrapper->midiEvent_.type = 1;
    wrapper->midiEvent_.byteSize = 24;
    wrapper->events_.numEvents = 1;
    wrapper->events_.events[0] = &wrapper->midiEvent_;
    wrapper->allocateChannels();
    return wrapper;
}

VstWrapper::~VstWrapper() {
    // The editor thread ends (and closes the editor) before anything else goes.
    editor_.reset();
    // Null when `load` gave up before effOpen; then only the module is closed.
    if (effect_) {
        if (resumed_.load()) dispatch(vst2::effMainsChanged, 0, 0);
        dispatch(vst2::effClose);
        effect_ = nullptr;
    }
    // Last, because the effect's functions live in the module and effClose still runs them.
    platform::closeModule(module_);
}

// Needs the effect's channel counts and `buffersize` to be set. It replaces the buffers, so
// pointers taken from them earlier are no longer valid.
void VstWrapper::allocateChannels() {
    const size_t frames = size_t(std::max(buffersize, 1));
    silence_.assign(frames, 0.0f);
    scratch_.assign(size_t(effectOutputs_), std::vector<float>(frames, 0.0f));
    // All inputs start on the one silent buffer, and `process` overrides those that have a port.
    // At least one entry is kept even for an effect without inputs.
    inputPointers_.assign(size_t(std::max(effectInputs_, 1)), silence_.data());
    outputPointers_.assign(size_t(std::max(effectOutputs_, 1)), nullptr);
    // Channels beyond the ports read silence or write to scratch.
    for (int i = kMaxPortCount; i < effectOutputs_; ++i) outputPointers_[size_t(i)] = scratch_[size_t(i)].data();
    replacing_ = (effect_->flags & vst2::kFlagCanReplacing) != 0;
    portsAreChannels_ = effectInputs_ <= kMaxPortCount && effectOutputs_ <= kMaxPortCount;
}

bool VstWrapper::kin(float value, int index) {
    // Tested before the parameter inputs, as its index can follow either kind of them. It is -1
    // for effects that are no instruments.
    if (index == midiInput_) {
        uint32_t bits;
        // The message is in the float's bit pattern, not its numeric value: 0x643C90 gives the
        // bytes 0x90, 0x3C and 0x64, lowest first.
        std::memcpy(&bits, &value, sizeof bits);
        midiEvent_.midiData[0] = char(bits & 0xFF);
        midiEvent_.midiData[1] = char((bits >> 8) & 0xFF);
        midiEvent_.midiData[2] = char((bits >> 16) & 0xFF);
        dispatch(vst2::effProcessEvents, 0, 0, &events_);
        return false;
    }
    if (selectMode_) {
        if (index == 0) {
            // The sign is tested on the float, since -0.5 would be cut to a valid 0; NaN is
            // refused by the same test. A refused choice leaves the earlier `selected_` in force.
            if (value >= 0.0f && wholePart(value) < params_) {
                selected_ = wholePart(value);
                return false;
            }
            throw QelError::format("%s:: 1st input: parameter nr. %i does not exist. Select this object and press F1 "
                                   "to see a full list of parameters",
                                   shortName_.c_str(), wholePart(value));
        }
        if (index == 1) setParameter(selected_, value, 2);
        return false;
    }
    if (index >= 0 && index < params_) setParameter(index, value, index);
    return false;
}

// `index` is the effect's parameter, while `reportedInput` serves only the error text. The range
// check comes first, so a refused value never reaches the effect.
void VstWrapper::setParameter(int index, float value, int reportedInput) {
    if (!inUnitRange(value))
        throw QelError::format("%s:: input %i: all parameters are in the range 0...1", shortName_.c_str(),
                               reportedInput);
    effect_->setParameter(effect_, index, value);
    if (editor_) {
        // The editor thread shows the change at its next idle call. An ended
        // editor is joined and freed later off the audio thread (the next
        // change there, the next open, or the object's end).
        if (editor_->running()) editor_->refresh();
        else if (!platform::onAudioThread()) editor_.reset();
    }
}

bool VstWrapper::kout(float*, int) {
    // The mask wraps the count at 32, so every 32nd call sends effIdle.
    idleCounter_ = (idleCounter_ + 1) & 31;
    if (idleCounter_ == 0) dispatch(vst2::effIdle);
    return false;
}

void VstWrapper::process(float** ins, float** outs) {
    // Switching on waits for the first block after loading or a reset, so `resumed_` tells the
    // destructor and `reset` whether an "off" is due.
    if (!resumed_.load(std::memory_order_relaxed)) {
        dispatch(vst2::effMainsChanged, 0, 1);
        resumed_.store(true, std::memory_order_relaxed);
    }
    const int frames = buffersize;
    if (replacing_) {
        if (portsAreChannels_) {
            effect_->processReplacing(effect_, ins, outs, frames);
            return;
        }
        // With 12 inputs, say, the first nine are pointed at the ports here, and the last three
        // keep the silence from `allocateChannels`.
        for (int i = 0; i < std::min(ains, kMaxPortCount); ++i) inputPointers_[size_t(i)] = ins[i];
        for (int i = 0; i < std::min(aouts, kMaxPortCount); ++i) outputPointers_[size_t(i)] = outs[i];
        effect_->processReplacing(effect_, inputPointers_.data(), outputPointers_.data(), frames);
        return;
    }
    // The accumulating form adds to its outputs, and outputs may share
    // buffers with inputs: let it add into cleared scratch buffers.
    for (int i = 0; i < std::min(ains, kMaxPortCount); ++i) inputPointers_[size_t(i)] = ins[i];
    for (int i = 0; i < effectOutputs_; ++i) {
        float* buffer = scratch_[size_t(i)].data();
        std::fill(buffer, buffer + frames, 0.0f);
        outputPointers_[size_t(i)] = buffer;
    }
    effect_->process(effect_, inputPointers_.data(), outputPointers_.data(), frames);
    // Copied only after the effect has read all its inputs, because `outs` may be the same memory
    // as `ins`.
    for (int i = 0; i < std::min(aouts, kMaxPortCount); ++i) std::copy(scratch_[size_t(i)].data(), scratch_[size_t(i)].data() + frames, outs[i]);
}

void VstWrapper::setbuffersize(int samples) {
    // Stored first, since `allocateChannels` sizes the buffers from it.
    buffersize = samples;
    dispatch(vst2::effSetBlockSize, 0, samples);
    blockSize.store(samples);
    allocateChannels();
}

void VstWrapper::setsamplerate(int samplesPerSecond) {
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, float(samplesPerSecond));
    sampleRate.store(samplesPerSecond);
}

void VstWrapper::reset() {
    // Only a running effect is switched off: some assert on a second "off".
    if (resumed_.load(std::memory_order_relaxed)) dispatch(vst2::effMainsChanged, 0, 0);
    resumed_.store(false, std::memory_order_relaxed);
}

// An editor can have ended while its object still exists, so the pointer alone does not tell.
bool VstWrapper::editorRunning() const { return editor_ && editor_->running(); }

void VstWrapper::openEditor() {
    if (!hasEditor() || !platform::EditorWindow::displayConfigured()) return;
    if (editor_ && editor_->running()) {
        editor_->raise();
        return;
    }
    // The ended editor is destroyed before the new one is built; the assignment alone would build
    // first and have both exist at once.
    editor_.reset();
    editor_ = std::make_unique<VstEditor>(effect_, displayName_);
}

// `text` is both message and reply, so it needs room for `kReplySize` bytes. True means that a
// reply was written over the message.
bool VstWrapper::conversate(char* text) {
    constexpr size_t kReplySize = 2048;
    if (std::strncmp(text, "set", 3) == 0) {
        // Tokens after the first, as long as they start within 2040 characters.
        const std::string kept(text, strnlen(text, kReplySize));
        const char* start = kept.c_str();
        const char* at = start;
        while (*at && *at != ' ') ++at;
        int parameter = 0;
        while (*at) {
            while (*at == ' ') ++at;
            if (!*at || at - start >= 2040 || parameter >= params_) break;
            const float value = std::strtof(at, nullptr);
            // A value out of range is skipped but still uses up its parameter: "set 0.2 5 0.4"
            // sets parameters 0 and 2 and leaves 1 alone.
            if (inUnitRange(value)) effect_->setParameter(effect_, parameter, value);
            ++parameter;
            while (*at && *at != ' ') ++at;
        }
        return false;
    }
    if (std::strcmp(text, "_effEditOpen") == 0) {
        openEditor();
        return false;
    }
    if (std::strcmp(text, "D") == 0) {
        std::string reply = "set";
        char number[32];
        for (int i = 0; i < params_ && reply.size() <= 2035; ++i) {
            std::snprintf(number, sizeof number, " %.6g", double(effect_->getParameter(effect_, i)));
            // Stops before a number that would not fit whole with the terminator, so the dump
            // never ends in a cut value.
            if (reply.size() + std::strlen(number) >= kReplySize) break;
            reply += number;
        }
        std::snprintf(text, kReplySize, "%s", reply.c_str());
        return true;
    }
    if (std::strncmp(text, "get", 3) == 0) {
        // The number starts at the sixth character, as in "get  7" with two spaces; shorter texts
        // have nothing there to read.
        if (strnlen(text, 6) < 6) return false;
        char* end = nullptr;
        const long parameter = std::strtol(text + 5, &end, 10);
        if (end == text + 5 || parameter < 0 || parameter >= params_) return false;
        std::snprintf(text, kReplySize, " %.6g", double(effect_->getParameter(effect_, int(parameter))));
        return true;
    }
    return false;
}

}  // namespace plugins
