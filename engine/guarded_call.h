// Calls into objects whose refusals must not leave the calling thread.
#pragma once

#include <exception>

#include "objects/core/qel_error.h"

namespace engine_detail {

// Runs `call`; a text it raises is handed to `onError` and the result is false.
template <class Call, class OnError>
bool guarded(Call call, OnError onError) {
    try {
        return call();
    } catch (const QelError& error) {
        onError(error.text());
    } catch (const char* text) {
        onError(text ? text : "");
    } catch (const std::exception& error) {
        onError(error.what());
    } catch (...) {
        onError("Error: unknown failure.");
    }
    return false;
}

}  // namespace engine_detail
