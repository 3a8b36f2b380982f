/*
 * Answers text commands on one table and redefines it. A command's reply is written over the
 * command in the same buffer, and the return value tells whether there is one. Text that matches
 * no command is taken as a definition and goes to the generators together with the handles of the
 * connected inputs. Sample access holds the record's lock, because other threads may read the
 * table or install new content. The read-out cursor lives across calls, so a full read starts with
 * "getreset" and repeats "get" until no reply comes.
 */
#include "objects/tables/table_object.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "objects/core/qel_error.h"
#include "objects/core/text.h"
#include "objects/tables/sound_file_folder.h"
#include "objects/tables/table_definition.h"
#include "platform/clock.h"

namespace tables {

namespace {

constexpr int kMaxReply = text::kBufferSize - 1;  // characters, the zero aside
// The limit is tested before a value is added, so a piece can pass it: at 1999 characters one more
// value of 13 makes 2012.
constexpr int kPieceLength = 2000;                // "get" stops appending beyond this

using Hold = std::lock_guard<std::recursive_mutex>;

// The second word of a command; a missing word reads as "" (that is, 0).
std::string wordAt(const std::vector<std::string>& words, size_t index) {
    return index < words.size() ? words[index] : std::string();
}

}  // namespace

TableObject::TableObject(const ObjectContext& context) {
    kouts = 1;
    setSoundFileFolder(context.workingFolder);
    // Uses the ordinary definition path, so a new table already has a kept generator and arguments
    // and can be remade.
    define(record_, "empty 16", {});
}

bool TableObject::kin(float value, int index) {
    // The bound is the number of inputs now shown, not the array size, so inputs not yet added
    // take nothing.
    if (index < 0 || index >= kins) return false;
    (void)inputs_[index].accept(value, "table:: this signal is not a table. Please remove this input-wire.",
                                "table:: WARNING: you have connected 2 or more tables to here. The last table is used; "
                                "after a disconnect, none is used.");  // refused or not, nothing else happens
    return false;
}

bool TableObject::kout(float* value, int index) {
    if (index != 0) return false;
    *value = record_.handle();
    return true;
}

bool TableObject::conversate(char* text) {
    if (!text) return false;
    // The blank is part of the match: a bare "set" falls through to the definition parser, which
    // rejects it.
    if (std::strncmp(text, "set ", 4) == 0) return set(text);
    if (std::strcmp(text, "getsize") == 0) {
        Hold hold(record_.lock);
        text::reply(text, "%i", record_.size());
        return true;
    }
    if (std::strncmp(text, "getpos ", 7) == 0) return getPosition(text);
    // Matches without a blank, so "getmulti" with no indices also lands here and gives an empty
    // reply.
    if (std::strncmp(text, "getmult", 7) == 0) return getMulti(text);
    if (std::strcmp(text, "getreset") == 0) {
        cursor_ = 0;
        return false;
    }
    if (std::strcmp(text, "get") == 0) return getPiece(text);
    if (std::strcmp(text, "_UP") == 0) {
        if (kins < kMaxInputs) ++kins;
        return false;
    }
    if (std::strcmp(text, "_DWN") == 0) {
        // The input that goes forgets its table, so a later "_UP" starts empty.
        if (kins > 0) inputs_[--kins].clear();
        return false;
    }
    redefine(text);
    return false;
}

bool TableObject::set(const char* text) {
    const std::vector<std::string> words = text::words(text);
    const int index = text::readInt(wordAt(words, 1).c_str());
    const float value = text::readFloat(wordAt(words, 2).c_str());
    Hold hold(record_.lock);
    // Checked under the lock, since the size could otherwise change between the test and the
    // write. An empty table refuses every index.
    if (index < 0 || index >= record_.size()) throw QelError("table:: out of bounds ");
    record_.data[index] = value;
    record_.markChanged();
    return false;
}

bool TableObject::getPosition(char* text) {
    const int index = text::readInt(wordAt(text::words(text), 1).c_str());
    Hold hold(record_.lock);
    // Comes before the range check, so any index into an empty table reads as 0 instead of
    // failing.
    if (record_.data.empty()) {
        text::reply(text, "0");
        return true;
    }
    if (index < 0 || index > record_.size() - 1) throw QelError("error");
    text::reply(text, "%.6g", record_.data[index]);
    return true;
}

// Values that would not fit a reply of 2047 characters are left out: the
// reply ends with the last value that fits, and later indices are not read.
bool TableObject::getMulti(char* text) {
    const std::vector<std::string> words = text::words(text);
    // Values are gathered apart from the command text, so a bad index later in the list throws
    // without leaving half a reply in it.
    char reply[text::kBufferSize];
    int length = 0;
    reply[0] = '\0';
    {
        Hold hold(record_.lock);
        if (record_.data.empty()) {
            text::reply(text, "0");
            return true;
        }
        for (size_t w = 1; w < words.size(); ++w) {
            const int index = text::readInt(words[w].c_str());
            if (index < 0 || index > record_.size() - 1) throw QelError("error");
            char value[32];
            const int added = std::snprintf(value, sizeof value, "%.6g ", record_.data[index]);
            // With values of 13 characters, 157 make 2041; one more would make 2054, past the 2047
            // allowed, and the loop ends.
            if (length + added > kMaxReply) break;
            // The extra byte copies the terminating zero, which the next value overwrites.
            std::memcpy(reply + length, value, static_cast<size_t>(added) + 1);
            length += added;
        }
    }
    std::memcpy(text, reply, static_cast<size_t>(length) + 1);
    return true;
}

bool TableObject::getPiece(char* text) {
    // Held for the whole piece, so one piece comes from one table. Between two pieces the table
    // may still be redefined.
    Hold hold(record_.lock);
    const int size = record_.size();
    // A table that shrank below the cursor has nothing more to read out.
    if (size == 0 || cursor_ >= size) return false;
    int length = 0;
    if (cursor_ == 0) {
        // Only the first piece carries the word "data" and the size. Later pieces begin with a
        // comma, so joining them in order gives one unbroken list.
        length = std::snprintf(text, text::kBufferSize, "data,%i,%.6g", size, record_.data[0]);
        cursor_ = 1;
    }
    // The longest value (",-1.23457e+38") still ends well inside the buffer.
    while (length < kPieceLength && cursor_ < size)
        length += std::snprintf(text + length, static_cast<size_t>(text::kBufferSize - length), ",%.6g",
                                record_.data[cursor_++]);
    return true;
}

void TableObject::redefine(const char* text) {
    float tables[kMaxInputs];
    int count = 0;
    // Stops at the first input without a table: if input 0 is empty, a table on input 1 is not
    // used.
    while (count < kins && inputs_[count].record()) {
        tables[count] = inputs_[count].handle();
        ++count;
    }
    define(record_, text, std::span<const float>(tables, static_cast<size_t>(count)));
}

std::unique_ptr<PatchObject> makeTable(const ObjectContext& context) {
    return std::make_unique<TableObject>(context);
}

}  // namespace tables
