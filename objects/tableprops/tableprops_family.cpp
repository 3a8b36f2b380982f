#include "objects/core/object_registry.h"
#include "objects/tableprops/property_objects.h"
#include "objects/tableprops/tabledit.h"

namespace {

using tableprops::Property;

// Readers need their own id (setters find them and have the engine pass their
// values on); setters need the engine, and so does tabledit for the failures
// of remakes the disk thread makes.
template <Property P>
std::unique_ptr<PatchObject> makeReader(const ObjectContext& context) {
    return std::make_unique<tableprops::PropertyReader>(P, context.id);
}

template <Property P>
std::unique_ptr<PatchObject> makeSetter(const ObjectContext& context) {
    return std::make_unique<tableprops::PropertySetter>(P, context.engine);
}

std::unique_ptr<PatchObject> makeTableEdit(const ObjectContext& context) {
    return std::make_unique<tableprops::TableEdit>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"tabledit", makeTableEdit},
    {"ftlen", makeReader<Property::kSize>},
    {"ftsr", makeReader<Property::kSampleRate>},
    {"ftbasecps", makeReader<Property::kBaseFreq>},
    {"ftloop", makeReader<Property::kLoopStart>},
    {"ftloopend", makeReader<Property::kLoopEnd>},
    {"ftsetsr", makeSetter<Property::kSampleRate>},
    {"ftsetbase", makeSetter<Property::kBaseFreq>},
    {"ftsetloop", makeSetter<Property::kLoopStart>},
    {"ftsetend", makeSetter<Property::kLoopEnd>},
};

}  // namespace

QEL_REGISTER_FAMILY(tableprops) { ObjectRegistry::add(kTypes); }
