#include <memory>

#include "dsp/filters/biquad.h"
#include "dsp/filters/butterworth.h"
#include "dsp/filters/filt.h"
#include "dsp/filters/filter_q.h"
#include "dsp/filters/fir_iir.h"
#include "dsp/filters/firt_fast.h"
#include "dsp/filters/table_filters.h"
#include "objects/core/object_registry.h"

namespace {

using filters::ButterworthFilter;
using filters::ButterworthType;

template <ButterworthType Type>
std::unique_ptr<PatchObject> makeButterworth(const ObjectContext&) {
    return std::make_unique<ButterworthFilter>(Type);
}

std::unique_ptr<PatchObject> makeFirtFast(const ObjectContext& context) {
    return std::make_unique<filters::FirtFast>(context.engine, context.id);
}

const ObjectType kTypes[] = {
    {"lopass", makeButterworth<ButterworthType::LowPass>},
    {"hipass", makeButterworth<ButterworthType::HighPass>},
    {"bandpass", makeButterworth<ButterworthType::BandPass>},
    {"bandstop", makeButterworth<ButterworthType::BandStop>},
    {"biquad", makeObject<filters::Biquad>},
    {"filterQ", makeObject<filters::FilterQ>},
    {"fir", makeObject<filters::Fir>},
    {"firt", makeObject<filters::Firt>},
    {"firtFast", makeFirtFast},
    {"iir", makeObject<filters::Iir>},
    {"iirt", makeObject<filters::Iirt>},
    {"filt", makeObject<filters::Filt>},
};

}  // namespace

QEL_REGISTER_FAMILY(filters) { ObjectRegistry::add(kTypes); }
