/*
 * Edits the arguments of a table's definition and remakes the table from them. `kin` turns each
 * new value or manual trigger into an `Edit`. Off the audio thread it is applied at once, after
 * the queued ones; on the audio thread it goes through the ring to `serviceDisk`, except for plain
 * stores with nothing waiting. `queued_` and `made_` count edits pushed and finished, and their
 * being equal means the ring has been worked off. That comparison keeps the edits in order and
 * lets an unpaced delivery wait for its own.
 */
#include "objects/tableprops/tabledit.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "objects/core/engine_services.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"
#include "objects/tables/table_definition.h"
#include "platform/thread.h"

namespace tableprops {
namespace {

int truncated(float value) {
    if (value != value) return -1;  // NaN names no argument
    // `float(INT_MAX)` is 2147483648, which an `int` can't hold, so the limits are tested before
    // the cast. In between, the fraction is dropped: 2.9 names argument 2.
    if (value >= float(INT_MAX)) return INT_MAX;
    if (value <= float(INT_MIN)) return INT_MIN;
    return int(value);
}

constexpr const char* kNoSuchArgument =
    "tabledit:: input %i: the argument number (%i) does not exist (only %i exist).";
constexpr const char* kTooManyWaiting =
    "tabledit:: too many changes are waiting for the table to be made again; this one is dropped.";
constexpr const char* kNoMemory = "tabledit:: sorry, not enough memory available.";

}  // namespace

TableEdit::TableEdit(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 3;
    diskThread_ = disk::add(this);
}

TableEdit::~TableEdit() {
    // The job is taken off the disk thread first, because the ring allows a single consumer and
    // the call below becomes that consumer.
    if (diskThread_) disk::remove(this);
    // What the disk thread had not come to yet is made here, as it would have been.
    serviceDisk();
}

bool TableEdit::kin(float value, int index) {
    if (index == 0) {
        (void)table_.accept(value, "Error: this signal is not a table. Please remove this input-wire.",
                            "Error: WARNING: you have connected 2 or more tables to here. The last table is used; "
                            "after a disconnect, none is used.");  // refused or not, nothing else happens
        return false;
    }
    if (index < 0 || index >= kins) return false;
    Edit edit;
    edit.input = index;
    // Tested before the odd and even split: with 4 manual inputs the trigger is input 3, which
    // would otherwise be read as an argument number.
    if (!automatic_ && index == kins - 1) {
        edit.remake = true;
    } else if (index % 2 == 1) {
        // Inputs 1 and 2 form pair 0, inputs 3 and 4 pair 1. The number is only remembered here;
        // its range is checked when a value arrives, since that depends on the table connected
        // then.
        argument_[(index - 1) / 2] = truncated(value);
        return false;
    } else {
        edit.argument = argument_[(index - 1) / 2];
        edit.value = value;
        edit.remake = automatic_;
    }
    if (!table_.record()) return false;
    edit.table = table_.handle();
    if (diskThread_ && platform::onAudioThread()) return deliverAtAudioTime(edit);
    // Edits still in the ring came earlier, so they must be made before this one.
    settle();
    (void)apply(edit);  // refused or not, nothing else happens
    return false;
}

bool TableEdit::apply(const Edit& edit) {
    if (edit.argument == kRemakeOnly) {
        remake(edit.table);
        return true;
    }
    const int n = edit.argument;
    float previous;
    {
        TableRegistry::Pin table(edit.table);
        // A table deleted since the edit was queued is no refusal; the edit is dropped without a
        // message.
        if (!table) return true;
        std::lock_guard<std::recursive_mutex> hold(table->lock);
        const int count = int(table->arguments.size());
        if (n < 0 || n >= count) return refusal::refuseFormat(kNoSuchArgument, edit.input, n, count);
        previous = table->arguments[n].value;
        table->arguments[n].value = edit.value;
    }
    if (!edit.remake) return true;
    try {
        // Pin and lock have both been given up by now, so another thread may change the arguments
        // while the table is remade.
        remake(edit.table);
    } catch (...) {
        // The table keeps its content, so its definition stays the one that made it.
        TableRegistry::Pin table(edit.table);
        if (table) {
            std::lock_guard<std::recursive_mutex> hold(table->lock);
            // The old value goes back only if the argument still exists and still holds what this
            // edit wrote, so a later change by someone else is kept.
            if (n < int(table->arguments.size()) && table->arguments[n].value == edit.value)
                table->arguments[n].value = previous;
        }
        throw;
    }
    return true;
}

void TableEdit::remake(float table) {
    // Messages are cut to fit a buffer of 1024 characters.
    try {
        tables::remake(table);
    } catch (const QelError& e) {
        // The prefix takes 11 characters; with 1012 from the message and the closing zero that
        // makes 1024.
        throw QelError::format("tabledit:: %.1012s", e.text());
    } catch (const char* text) {
        throw QelError::format("tabledit:: %.1012s", text ? text : "");
    }
}

bool TableEdit::deliverAtAudioTime(const Edit& edit) {
    if (edit.argument != kRemakeOnly) {
        // The audio thread runs only while no table is being deleted.
        TableRecord* table = TableRegistry::lookup(edit.table);
        if (!table) return false;
        std::lock_guard<std::recursive_mutex> hold(table->lock);
        const int count = int(table->arguments.size());
        if (edit.argument < 0 || edit.argument >= count)
            return refusal::refuseFormat(kNoSuchArgument, edit.input, edit.argument, count);
        // A new value without a remake is a plain store, unless it must wait its turn.
        if (!edit.remake && made_.load(std::memory_order_acquire) == queued_.load(std::memory_order_relaxed)) {
            table->arguments[edit.argument].value = edit.value;
            return false;
        }
    }
    Edit queued = edit;
    queued.waited = disk::unpaced();
    // An edit that finds the ring full is not counted in `queued_`; if it were, `made_` could not
    // catch up and waiting for it would not end.
    if (!edits_.push(&queued, 1)) return refusal::refuse(kTooManyWaiting);
    const uint64_t mine = queued_.load(std::memory_order_relaxed) + 1;
    queued_.store(mine, std::memory_order_release);
    disk::wake();
    if (!queued.waited) return false;
    // This thread is the only producer, so `made_` stops at `mine`, and reaching it means this
    // edit is finished.
    while (made_.load(std::memory_order_acquire) != mine) {
        disk::wake();
        std::this_thread::yield();
    }
    // `failed_` and `failure_` are plain members. The disk thread writes them before its release
    // increment of `made_`, and the acquire load above makes them visible here.
    if (!failed_) return false;
    failed_ = false;
    return refusal::refuse(failure_);
}

void TableEdit::settle() {
    while (made_.load(std::memory_order_acquire) != queued_.load(std::memory_order_acquire)) {
        disk::wake();
        std::this_thread::yield();
    }
}

void TableEdit::serviceDisk() {
    Edit edit;
    while (edits_.pop(&edit, 1) == 1) {
        applyQueued(edit);
        // Counted only after the edit is applied and any failure reported, because a waiting
        // delivery reads the result as soon as the count matches.
        made_.fetch_add(1, std::memory_order_release);
    }
}

void TableEdit::applyQueued(const Edit& edit) {
    // A refusal or failed allocation ends here as a report, so the loop goes on to count this edit
    // and take the next.
    try {
        (void)apply(edit);  // off a delivery a refusal throws
    } catch (const QelError& e) {
        report(edit, e.text());
    } catch (const std::bad_alloc&) {
        report(edit, kNoMemory);
    }
}

void TableEdit::report(const Edit& edit, const char* text) {
    if (edit.waited) {
        std::snprintf(failure_, sizeof failure_, "%s", text);
        failed_ = true;
    } else if (engine_) {
        engine_->appendError(text, id_);
    }
}

// Automatic forms have 3, 5, 7 or 9 inputs, manual forms 3, 4, 6 or 8 (the last a trigger).
bool TableEdit::conversate(char* text) {
    if (!text) return false;
    const bool up = std::strcmp(text, "_UP") == 0;
    const bool down = std::strcmp(text, "_DWN") == 0;
    if (!up && !down) return false;
    // From the initial 3 inputs, "_UP" gives the automatic 5, 7 and 9, and "_DWN" the manual 4, 6
    // and 8. At either maximum a further step changes nothing.
    if (kins == 3) {
        automatic_ = up;
        kins = up ? 5 : 4;
    } else if (automatic_) {
        if (up && kins < 9) kins += 2;
        if (down) kins -= 2;
    } else if (up) {
        kins = kins == 4 ? 3 : kins - 2;
    } else if (kins < 8) {
        kins += 2;
    }
    return false;
}

}  // namespace tableprops
