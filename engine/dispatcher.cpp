// The request dispatcher: recognises each request line, carries it out and
// leaves the reply in the same buffer. A handler that leaves the buffer alone
// answers with an echo of the request.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/engine.h"
#include "objects/core/exit_steps.h"
#include "objects/core/kout_ring.h"
#include "objects/core/prepared_input.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_registry.h"
#include "objects/core/text.h"
#include "objects/core/video_link.h"
#include "objects/tables/download_list.h"
#include "platform/module.h"
#include "qel_build.h"

namespace {

// This is the index of the last byte of the request buffer. A zero written there bounds every
// later string scan.
constexpr int kReplyLimit = text::kBufferSize - 1;  // 2047 characters plus the zero

// A plain prefix test, so the order of tests in dispatchCommand matters: a longer or exact command
// has to be tested before a shorter prefix that would also match it.
bool startsWith(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }
bool is(const char* line, const char* whole) { return std::strcmp(line, whole) == 0; }

// Text that does not fit is cut and still terminated. `reply` must not point into `buffer`,
// because snprintf does not allow its source and target to overlap.
void setReply(char* buffer, const char* reply) { std::snprintf(buffer, text::kBufferSize, "%s", reply); }

// Replies stay one line: newlines travel as form feeds.
void newlinesToFormFeeds(char* buffer) {
    // One character replaces one character, so the length stays the same. The scan runs to the
    // first zero, so the buffer must be terminated before the call.
    for (char* c = buffer; *c; ++c)
        if (*c == '\n') *c = '\f';
}

// An error reply: "_" and the text, unless the text begins with "_" already.
void setError(char* buffer, const char* message) {
    // "Error: out of memory." goes out as "_Error: out of memory.", and an empty message as a lone
    // "_".
    if (message[0] == '_') setReply(buffer, message);
    else std::snprintf(buffer, text::kBufferSize, "_%s", message);
}

// The comma-separated numbers of "_kin=", "_kon=" and the wire commands: the
// first right after the '=', each further one after the next comma, which is
// searched from the start of the previous number.
bool readCommaNumbers(const char* afterEquals, const char** starts, int count) {
    // For "7,0.5" the starts point at "7,0.5" and "0.5". They point into the request itself, so a
    // caller has to convert the numbers before it writes a reply over them.
    const char* at = afterEquals;
    starts[0] = at;
    for (int i = 1; i < count; ++i) {
        const char* comma = std::strchr(at, ',');
        if (!comma) return false;
        at = comma + 1;
        starts[i] = at;
    }
    return true;
}

// Token `index` (0 = the command) of a blank-separated command, read from the
// line as received; a missing token reads as 0.
int32_t blankToken(const char* line, int index) {
    // In "_inf 12 1 0" token 1 is 12 and token 3 is 0. The caller cannot tell a missing token from
    // a real 0: "_prx" with no number asks about object 0.
    const char* at = line;
    for (int i = 0;; ++i) {
        while (*at == ' ') ++at;
        if (!*at) return 0;
        if (i == index) return text::readInt(at);
        while (*at && *at != ' ') ++at;
    }
}

// One character per count: 0 gives '>', 2 gives '@' and 9 gives 'G'. Counts outside 0 to 9 are
// shown as the nearest end. newObjectAndVariants reads its step counts back by subtracting '>'.
char specChar(int count) { return char('>' + (count < 0 ? 0 : count > 9 ? 9 : count)); }

const char* vstFolder() {
    // Static, so that the returned pointer outlives the call. The next call overwrites the text,
    // so callers must copy it before then.
    static std::string folder;
    folder.clear();
    if (const char* path = std::getenv("VST_PATH"); path && *path) {
        // Only the first folder of the list counts: "/a:/b" gives "/a". A list that starts with
        // ':' gives an empty name and falls through to the platform's folders.
        folder.assign(path, std::strcspn(path, ":"));
        if (!folder.empty()) return folder.c_str();
    }
    const std::vector<std::string> existing = platform::vstFolders();
    if (existing.empty()) return nullptr;
    folder = existing.front();
    return folder.c_str();
}

}  // namespace

// The boundary for exceptions: whatever a handler throws becomes an error reply in the buffer, so
// one failed request does not end the transport loop. The result is false after a failure, but the
// transports look only at the buffer and at exitRequested().
bool Engine::Qelxtra(char* buffer) {
    buffer[kReplyLimit] = '\0';
    try {
        return dispatchCommand(buffer);
    } catch (const QelError& error) {
        setError(buffer, error.text());
    } catch (const char* message) {
        setError(buffer, message ? message : "");
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to stand before the general
        // one to be reached.
        setError(buffer, "Error: out of memory.");
    } catch (const std::exception& error) {
        setError(buffer, error.what());
    } catch (...) {
        setError(buffer, "Error: unknown failure.");
    }
    return false;
}

// A line without a leading '_' is "(exit)" or a message to one object; all others are engine
// commands. `line` and `buffer` are the same memory, so each branch must finish reading its
// arguments, or copy them, before it writes the reply. An unknown command still returns true.
bool Engine::dispatchCommand(char* buffer) {
    if (buffer[0] != '_') {
        if (is(buffer, "(exit)")) {
            exitProcess();
            return true;
        }
        objectMessage(buffer);
        return true;
    }
    const char* line = buffer;
    if (is(line, "_geterror")) {
        errors_.take(buffer, text::kBufferSize);
    } else if (is(line, "_getkouts")) {
        KoutRing::instance().drain(buffer, text::kBufferSize);
    } else if (startsWith(line, "_newobj=")) {
        const std::string type = line + 8;
        // Any type that begins with "nr" creates no object. It sets the time scale to 0.1, unless
        // the scale is 0, and answers with the id -1.
        if (type.compare(0, 2, "nr") == 0) {
            if (timeScale_ != 0.0f) timeScale_ = 0.1f;
            setReply(buffer, "ok:-1");
        } else {
            text::reply(buffer, "ok:%d", newObject(type));
        }
    } else if (startsWith(line, "_newobb")) {
        newObjectAndVariants(buffer);
    } else if (startsWith(line, "_inf")) {
        describePort(buffer);
    } else if (startsWith(line, "_kin=")) {
        const char* numbers[2];
        if (!readCommaNumbers(line + 5, numbers, 2)) throw QelError("_Error: invalid parsing at kin.");
        // kinn always delivers to input 1 and queues the object whatever its kin returned. "_kon="
        // below names its input and queues only an object that fired.
        kinn(text::readInt(numbers[0]), text::readControlValue(numbers[1]));
        setReply(buffer, "ok");
    } else if (startsWith(line, "_delobj=")) {
        deleteObject(text::readInt(line + 8));
        setReply(buffer, "ok");
    } else if (startsWith(line, "_newwire=") || startsWith(line, "_delwire=")) {
        const char* numbers[4];
        // Both command names are nine characters long, so one offset serves both, and the second
        // character tells them apart.
        if (!readCommaNumbers(line + 9, numbers, 4)) throw QelError("_Error: invalid parsing of new wire.");
        const int from = text::readInt(numbers[0]), fromPort = text::readInt(numbers[1]);
        const int to = text::readInt(numbers[2]), toPort = text::readInt(numbers[3]);
        if (line[1] == 'n') newWire(from, fromPort, to, toPort);
        else delWire(from, fromPort, to, toPort);
        setReply(buffer, "ok");
    } else if (is(line, "_loadon")) {
        // The flag pairs one hold with one release: a repeated "_loadon" does not hold the threads
        // twice, and "_loadoff" without a load releases nothing.
        if (!loading_) {
            holdThreads();
            loading_ = true;
            KoutRing::instance().discardPending();
            errors_.clear();
        }
    } else if (is(line, "_loadoff")) {
        if (loading_) {
            releaseThreads();
            // Cleared before the three setters, so they run as outside a load. They also replace
            // any buffer size, sample rate or interpolation quality set while loading.
            loading_ = false;
            setbuffersize(512);
            setsamplerate(44100);
            setinterqual(0);
        }
    } else if (startsWith(line, "_pr ")) {
        applyPreset(line);
    } else if (startsWith(line, "_prx")) {
        // The answer is only in the return value; the buffer keeps the request, so over a
        // transport the reply is an echo.
        const PatchEntry* entry = objects_.at(blankToken(line, 1));
        return entry && entry->object();
    } else if (startsWith(line, "_setsamplerate ")) {
        setsamplerate(blankToken(line, 1));
        // Leaves an empty reply, which the line transport sends as a bare newline. "_setinterqual"
        // has no such line and is echoed.
        buffer[0] = '\0';
    } else if (startsWith(line, "_setbuffersize ")) {
        setbuffersize(blankToken(line, 1));
        buffer[0] = '\0';
    } else if (startsWith(line, "_setinterqual ")) {
        setinterqual(blankToken(line, 1));
    } else if (startsWith(line, "_kon=")) {
        const char* numbers[3];
        if (!readCommaNumbers(line + 5, numbers, 3)) throw QelError("_Error: invalid parsing at kon.");
        kon(text::readInt(numbers[0]), text::readControlValue(numbers[1]), text::readInt(numbers[2]));
        setReply(buffer, "ok");
    } else if (is(line, "_cleanAll")) {
        cleanAll();
    } else if (is(line, "_xdversion")) {
        setReply(buffer, QEL_PROTOCOL_VERSION);
    } else if (is(line, "_xdcache reset")) {
        // Tested before the "_xdcache " prefix, which would otherwise take "reset" as the thing to
        // resolve.
        tables::DownloadList::instance().reset();
    } else if (startsWith(line, "_xdcache ")) {
        try {
            if (tables::DownloadList::instance().resolve(line + 9).empty())
                setReply(buffer, "cache:: the download list is full: no download could be started.");
            else
                setReply(buffer, "cache:: file is cached");
        } catch (const QelError& error) {
            // Caught here so that the text gets the "cache:: " prefix; left to Qelxtra, it would
            // go out as an ordinary "_" error.
            text::reply(buffer, "cache:: %s", error.text());
        }
    } else if (is(line, "_xdgetPatchingError")) {
        setReply(buffer,
                 "Qelxtra():: warning, getPatchingError is not in use anymore, you can safely remove the command.");
    } else if (startsWith(line, "_xd")) {
        // Copied first, because the reply is formatted into the same buffer that `line` points to.
        const std::string rest = line + 3;
        text::reply(buffer, "Qelxtra():: the command '%s' is not found.", rest.c_str());
    } else if (is(line, "_close")) {
        close();
        setReply(buffer, "ok");
    } else if (is(line, "_open")) {
        open();
        setReply(buffer, "ok");
    } else if (startsWith(line, "_Qeld ")) {
        videoFolder_ = line + 6;
        VideoFolder::set(videoFolder_);
    } else if (startsWith(line, "_specs=")) {
        PatchEntry* entry = objects_.at(text::readInt(line + 7));
        if (!entry || !entry->object()) throw QelError("_Error:: getSpecs: object does not exist.");
        const PatchObject& object = *entry->object();
        // Two audio inputs, two audio outputs, one control input and no control output read as
        // "@@?>".
        text::reply(buffer, "%c%c%c%c", specChar(object.ains), specChar(object.aouts), specChar(object.kins),
                    specChar(object.kouts));
    } else if (is(line, "_help")) {
        // The engine has no help text of its own.
    } else if (is(line, "_vstdir")) {
        const char* folder = vstFolder();
        setReply(buffer, folder ? folder : "_");
    } else {
        setReply(buffer, "_QelEngine:: command not found.");
    }
    return true;
}

// The line is "_newobb", one character for the "_UP" steps, one for the "_DWN" steps, then the
// type. In "_newobb@>abc" '@' is two above '>', so the new "abc" gets two "_UP" and no "_DWN". The
// length tests keep a short line from being read past its end.
void Engine::newObjectAndVariants(char* buffer) {
    const size_t length = std::strlen(buffer);
    const std::string type = length > 9 ? buffer + 9 : "";
    if (type.compare(0, 2, "nr") == 0) {
        if (timeScale_ != 0.0f) timeScale_ = 0.1f;
        setReply(buffer, "ok:-1");
        return;
    }
    const int ups = length > 7 ? std::max(0, buffer[7] - '>') : 0;
    const int downs = length > 8 ? std::max(0, buffer[8] - '>') : 0;
    const int id = newObject(type);
    PatchEntry* entry = objects_[id];
    PatchObject& object = *entry->object();
    if (ups > 0 || downs > 0) {
        // Ports change: parked workers, and a new schedule afterwards.
        holdUnlessLoading();
        char command[text::kBufferSize];
        for (int i = 0; i < ups + downs; ++i) {
            // Written afresh on each turn, because conversate may leave its answer in the same
            // array.
            std::snprintf(command, sizeof command, "%s", i < ups ? "_UP" : "_DWN");
            try {
                // A step that throws is skipped and the others still run. The object already
                // exists, and the reply reports the port counts it really ended with.
                object.conversate(command);
            } catch (...) {
            }
        }
        for (int32_t* count : {&object.ains, &object.aouts, &object.kins, &object.kouts})
            *count = std::clamp(*count, 0, kMaxCount);
        // The counts must be within range before this call, and the workers stay held until it is
        // done.
        settleFormChange(*entry);
        releaseUnlessLoading();
    }
    text::reply(buffer, entry->kind == kVstWithEditor ? "ov:%c%c%c%c %d" : "ok:%c%c%c%c %d", specChar(object.ains),
                specChar(object.aouts), specChar(object.kins), specChar(object.kouts), id);
}

void Engine::describePort(char* buffer) {
    // The separators are changed in a copy, so that a request for an object that does not exist is
    // echoed with its commas intact.
    char copy[text::kBufferSize];
    std::snprintf(copy, sizeof copy, "%s", buffer);
    for (char* c = copy; *c; ++c)
        if (*c == ',') *c = ' ';
    const int id = blankToken(copy, 1);
    const int kind = blankToken(copy, 2);
    const int index = blankToken(copy, 3);
    PatchEntry* entry = objects_.at(id);
    if (!entry || !entry->object()) return;  // echo
    std::memset(buffer, 0, text::kBufferSize);
    const bool claim = entry->kind != kAudioDevice;
    if (claim) claims_.claim(ClaimThread::Command, uint32_t(id));
    try {
        entry->object()->inf(buffer, kind, index);
    } catch (...) {
        // The claim has to be given back on both ways out, or it would stay held after the error
        // reply.
        if (claim) claims_.release(ClaimThread::Command);
        throw;
    }
    if (claim) claims_.release(ClaimThread::Command);
    buffer[kReplyLimit] = '\0';
    newlinesToFormFeeds(buffer);
}

void Engine::objectMessage(char* buffer) {
    PatchEntry* entry = objects_.at(text::readInt(buffer));
    if (!entry || !entry->object()) throw QelError("_Engine:: conversate error: object not found.");
    PatchObject& object = *entry->object();
    char* comma = std::strchr(buffer, ',');
    if (!comma) throw QelError("_Error: invalid parsing of object-specific string.");
    const bool claim = entry->kind != kAudioDevice;
    const uint32_t id = uint32_t(entry->id);

    if (std::strncmp(comma, ",help", 5) == 0) {
        std::memset(buffer, 0, text::kBufferSize);
        if (claim) claims_.claim(ClaimThread::Command, id);
        try {
            object.help(buffer);
        } catch (...) {
            if (claim) claims_.release(ClaimThread::Command);
            throw;
        }
        if (claim) claims_.release(ClaimThread::Command);
        // No zero within the whole buffer means that the object filled it completely. The form
        // feed scan would then run past the end, so it is done only for terminated text.
        if (strnlen(buffer, text::kBufferSize) >= size_t(text::kBufferSize))
            setReply(buffer, "_Plugin error: the helptext is too long! System crash is possible.");
        else
            newlinesToFormFeeds(buffer);
        return;
    }

    // The five characters after the comma belong to the front end; the message follows.
    const size_t messageStart = size_t(comma - buffer) + 6;
    // For "12,abcde_UP" the comma is at 2 and the message starts at 8, leaving "_UP". The ranges
    // may overlap, hence memmove, and the extra byte carries the terminator. A line that ends
    // before its message becomes an empty message.
    const size_t length = std::strlen(buffer);
    if (messageStart <= length) std::memmove(buffer, buffer + messageStart, length - messageStart + 1);
    else buffer[0] = '\0';

    // These two messages can change the port counts, so they run with the threads held instead of
    // under a claim on the one object.
    const bool variant = is(buffer, "_UP") || is(buffer, "_DWN");
    // Plug-in libraries may be built without type information.
    auto* prepared = variant || entry->kind == kDllPlugin ? nullptr : dynamic_cast<PreparedInput*>(&object);
    // When this returns true the answer is already in the buffer: conversate is not called and no
    // claim is taken.
    const bool unclaimed = prepared && prepared->answerUnclaimed(buffer);
    if (variant) holdUnlessLoading();
    else if (claim && !unclaimed) claims_.claim(ClaimThread::Command, id);

    bool replied = unclaimed;
    try {
        if (!unclaimed) replied = object.conversate(buffer);
    } catch (...) {
        // Only conversate can throw inside this try, and it is skipped for an unclaimed answer, so
        // `claim` alone tells here whether there is a claim to release.
        if (variant) {
            // A form change that failed half way still leaves a consistent patch.
            for (int32_t* count : {&object.ains, &object.aouts, &object.kins, &object.kouts})
                *count = std::clamp(*count, 0, kMaxCount);
            settleFormChange(*entry);
            releaseUnlessLoading();
        } else if (claim) {
            claims_.release(ClaimThread::Command);
        }
        throw;
    }
    // An object that reports no reply gets an empty one, so the message is not echoed back.
    if (!replied) buffer[0] = '\0';
    buffer[kReplyLimit] = '\0';
    newlinesToFormFeeds(buffer);

    if (variant) {
        struct Clamp { int32_t* count; const char* text; } clamps[] = {
            {&object.ains, "_Plugin error: number of ains greater than 9!!"},
            {&object.aouts, "_Plugin error: number of aouts greater than 9!!"},
            {&object.kins, "_Plugin error: number of kins greater than 9!!"},
            {&object.kouts, "_Plugin error: number of kouts greater than 9!!"},
        };
        // A later excess overwrites the text of an earlier one: with too many ains and too many
        // kouts, only the kouts are reported. Negative counts become 0 without a message.
        for (Clamp& c : clamps) {
            if (*c.count > kMaxCount) {
                *c.count = kMaxCount;
                setReply(buffer, c.text);
            }
            if (*c.count < 0) *c.count = 0;
        }
        settleFormChange(*entry);
        releaseUnlessLoading();
    } else if (claim && !unclaimed) {
        claims_.release(ClaimThread::Command);
    }

    // The zero forced at index 2047 caps the measured length at 2047, so reaching that value means
    // the object wrote at least up to the limit. The longest reply that passes has 2046
    // characters.
    if (strnlen(buffer, text::kBufferSize) >= size_t(kReplyLimit)) {
        close();
        setReply(buffer,
                 "_Plugin error: the conversate() returntext is too long! System crash is possible. Please close "
                 "QEL immediately.");
    }
}

// The order matters: the engine is closed and the first exit steps run while the objects still
// exist, and the objects are deleted with the threads held.
void Engine::exitProcess() {
    close();
    tables::DownloadList::instance().reset();
    ExitSteps::run(ExitSteps::Phase::BeforeObjectsGo);  // the video process
    holdUnlessLoading();
    deleteAllEntries();
    releaseUnlessLoading();
    ExitSteps::run(ExitSteps::Phase::AfterObjectsGo);  // children left running
    // Set last: the transports test it after Qelxtra and return without a reply. If an earlier
    // step throws, it stays unset, and the caller gets an error reply and can go on sending
    // requests.
    exitRequested_ = true;
}
