/*
 * Makes the pitch objects available by type name. Registration hands the registry a table that
 * pairs names with factories; the conversion names share one factory template, whose index selects
 * a function and a refusal text from a second table. Each object built this way keeps both
 * pointers and uses them when a value arrives, so the two tables have to stay in step.
 */
#include <memory>

#include "dsp/pitch/conversions.h"
#include "dsp/pitch/pitch_objects.h"
#include "objects/core/object_registry.h"

namespace {

struct Conversion {
    pitch::PitchConversion::Convert convert;
    const char* refusal;
};

// The position of a row is its identity: makeConversion<6> in kTypes means the octpch row here.
// Inserting or moving a row shifts the later indices and would give a name another conversion. The
// texts are string literals, so they outlive the objects that point to them.
constexpr Conversion kConversions[] = {
    {pitch::cpsmidi, "cpsmidi:: the given MIDI pitch representation must be a positive number."},
    {pitch::cpsoct, "cpsoct:: the given octave-fraction representation must be a positive number."},
    {pitch::cpspch, "cpspch:: the given pitch-class representation must be a positive number."},
    {pitch::midicps, "midicps:: the given cycles-per-second representation must be a positive number."},
    {pitch::midioct, "midioct:: the given octave-fraction representation must be a positive number."},
    {pitch::midipch, "midipch:: the given pitch-class representation must be a positive number."},
    {pitch::octpch, "octpch:: the given pitch-class representation must be a positive number."},
    {pitch::octcps, "octcps:: the given cycles-per-second representation must be a positive number."},
    {pitch::octmidi, "octmidi:: the given MIDI pitch representation must be a positive number."},
    {pitch::pchcps, "pchcps:: the given cycles-per-second representation must be a positive number."},
    {pitch::pchmidi, "pchmidi:: the given MIDI pitch representation must be a positive number."},
    {pitch::pchoct, "pchoct:: the given octave-fraction representation must be a positive number."},
};

template <int N>
std::unique_ptr<PatchObject> makeConversion(const ObjectContext&) {
    return std::make_unique<pitch::PitchConversion>(kConversions[N].convert, kConversions[N].refusal);
}

const ObjectType kTypes[] = {
    {"gettune", makeObject<pitch::GetTune>},
    {"settune", makeObject<pitch::SetTune>},
    {"cpsmidi", makeConversion<0>},
    {"cpsoct", makeConversion<1>},
    {"cpspch", makeConversion<2>},
    {"midicps", makeConversion<3>},
    {"midioct", makeConversion<4>},
    {"midipch", makeConversion<5>},
    {"octpch", makeConversion<6>},
    {"octcps", makeConversion<7>},
    {"octmidi", makeConversion<8>},
    {"pchcps", makeConversion<9>},
    {"pchmidi", makeConversion<10>},
    {"pchoct", makeConversion<11>},
};

}  // namespace

QEL_REGISTER_FAMILY(pitch) { ObjectRegistry::add(kTypes); }
