// The contract between the engine and a plug-in library (a shared object in
// a plug-in folder). A plug-in compiles against this header, patch_object.h
// and qel_error.h alone and exports two plain C functions:
//
//   extern "C" PatchObject* getPlug(QelCreateService create, QelDestroyService destroy);
//   extern "C" void delPlug(PatchObject* object);
//
// "getPlug" returns a new object (or null) and may keep both services for
// later; "delPlug" destroys an object "getPlug" returned. The engine never
// deletes a plug-in object itself. Texts a plug-in raises are thrown as
// QelError (or const char*). Keep this file stable: libraries built against
// it must keep working.
#pragma once

#include "objects/core/patch_object.h"
#include "objects/core/qel_error.h"

// Makes an object by type name: a built-in type, or another plug-in. Such
// objects are private to the caller (no id, not in the patch). Null when no
// such type exists. May be called from any thread.
using QelCreateService = PatchObject* (*)(const char* typeName);

// Destroys an object made by the create service (a plug-in object goes back
// to its own library, which is then unloaded). The result carries no meaning.
using QelDestroyService = bool (*)(PatchObject* object);

using QelGetPlug = PatchObject* (*)(QelCreateService create, QelDestroyService destroy);
using QelDelPlug = void (*)(PatchObject* object);

#define QEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
