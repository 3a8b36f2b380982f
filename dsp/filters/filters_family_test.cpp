#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dsp/filters/biquad.h"
#include "dsp/filters/butterworth.h"
#include "dsp/filters/filt.h"
#include "dsp/filters/filter_q.h"
#include "dsp/filters/filter_test_support.h"
#include "dsp/filters/fir_iir.h"
#include "dsp/filters/firt_fast.h"
#include "dsp/filters/table_filters.h"
#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/table_record.h"
#include "objects/core/table_registry.h"

void qelRegisterFamily_filters();

namespace filters {
namespace {

using namespace filters::testing;

TEST(FiltersFamily, RegistersEveryTypeWithItsPorts) {
    qelRegisterFamily_filters();
    struct Case {
        const char* name;
        int ains, aouts, kins, kouts;
    };
    const Case cases[] = {
        {"lopass", 1, 1, 1, 0}, {"hipass", 1, 1, 1, 0},  {"bandpass", 1, 1, 2, 0}, {"bandstop", 1, 1, 2, 0},
        {"biquad", 1, 1, 5, 0}, {"filterQ", 1, 1, 4, 0}, {"fir", 1, 1, 0, 0},      {"firt", 1, 1, 2, 0},
        {"firtFast", 1, 1, 1, 0}, {"iir", 1, 1, 0, 0},   {"iirt", 1, 1, 2, 0},     {"filt", 1, 1, 5, 0},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<PatchObject> object = ObjectRegistry::create(c.name, ObjectContext{});
        ASSERT_TRUE(object) << c.name;
        EXPECT_EQ(object->ains, c.ains) << c.name;
        EXPECT_EQ(object->aouts, c.aouts) << c.name;
        EXPECT_EQ(object->kins, c.kins) << c.name;
        EXPECT_EQ(object->kouts, c.kouts) << c.name;
        EXPECT_FALSE(object->isAudioSource()) << c.name;
    }
    // The four Butterworth names differ only in their response.
    const auto low = ObjectRegistry::create("lopass", ObjectContext{});
    const auto high = ObjectRegistry::create("hipass", ObjectContext{});
    EXPECT_NE(static_cast<ButterworthFilter&>(*low).coefficients().a1,
              static_cast<ButterworthFilter&>(*high).coefficients().a1);
}

TEST(FiltersFamily, ErrorTexts) {
    struct Case {
        const char* name;
        std::function<void(PatchObject&)> act;
        const char* text;
    };
    const auto input = [](int index, float value) { return [=](PatchObject& o) { o.kin(value, index); }; };
    const auto list = [](const char* text) {
        return [=](PatchObject& o) { harness::say(o, text); };
    };
    const Case cases[] = {
        {"lopass", input(0, -1), "Error: the cut-off frequency can't be negative."},
        {"hipass", input(0, -1), "Error: the cut-off frequency can't be negative."},
        {"bandpass", input(0, -1), "Error: the cut-off frequency can't be negative."},
        {"bandstop", input(1, -1), "Error: the bandwidth parameter can't be negative."},
        {"filt", input(2, 7), "filt:: 3rd input: type must between 0 and 6"},
        {"filt", input(2, -1), "filt:: 3rd input: type must between 0 and 6"},
        {"filt", input(4, 0), "filt:: 5th input: steepness must be between 0 and 50"},
        {"filt", input(4, 0.0001f), "filt:: 5th input: steepness must be between 0 and 50"},
        {"filt", input(4, 50.5f), "filt:: 5th input: steepness must be between 0 and 50"},
        {"fir", list(""), "fir: warning: must have at least one argument."},
        {"iir", list(" "), "iir: must have at least one argument."},
        {"firt", input(1, 0), "firt:: 2nd input: the order can't be zero or negative."},
        {"firt", input(1, -3), "firt:: 2nd input: the order can't be zero or negative."},
        {"firt", input(1, 0.4f), "firt:: 2nd input: the order can't be zero or negative."},
        {"iirt", input(1, 0), "firt:: 2nd input: the order can't be zero or negative."},
        {"firt", input(0, 5), "firt:: 1st input: this signal is not a table. Please remove this input-wire."},
        {"iirt", input(0, 5), "firt:: 1st input: this signal is not a table. Please remove this input-wire."},
        {"firtFast", input(0, 5),
         "firtFast:: 1st input: this signal is not a table. Please remove this input-wire."},
    };
    qelRegisterFamily_filters();
    for (const Case& c : cases) {
        const std::unique_ptr<PatchObject> object = ObjectRegistry::create(c.name, ObjectContext{});
        std::string text;
        try {
            c.act(*object);
        } catch (const QelError& e) {
            text = e.text();
        }
        EXPECT_EQ(text, c.text) << c.name;
    }
    // Values inside the ranges pass.
    Filt filt;
    EXPECT_NO_THROW(filt.kin(6.0f, 2));
    EXPECT_NO_THROW(filt.kin(50.0f, 4));
    EXPECT_NO_THROW(filt.kin(0.00011f, 4));
    EXPECT_EQ(filt.type(), 6);
    EXPECT_THROW(filt.kin(7.0f, 2), QelError);
    EXPECT_EQ(filt.type(), 6);  // a refused type keeps the one in force
}

// Each type configured to filter: a table of makers shared by the checks below.
struct Maker {
    const char* label;
    std::function<std::unique_ptr<PatchObject>()> make;
};

std::vector<Maker> configuredFilters(float table) {
    const auto list = [](std::unique_ptr<PatchObject> o, const char* text) {
        harness::say(*o, text);
        return o;
    };
    const auto inputs = [](std::unique_ptr<PatchObject> o, std::vector<std::pair<int, float>> values) {
        for (auto [index, value] : values) o->kin(value, index);
        return o;
    };
    return {
        {"lopass", [=] { return inputs(std::make_unique<ButterworthFilter>(ButterworthType::LowPass), {{0, 900}}); }},
        {"bandstop",
         [=] { return inputs(std::make_unique<ButterworthFilter>(ButterworthType::BandStop), {{0, 900}, {1, 90}}); }},
        {"biquad", [=] { return inputs(std::make_unique<Biquad>(), {{0, 0.3f}, {1, 0.2f}, {3, -1.2f}, {4, 0.5f}}); }},
        {"filt", [=] { return inputs(std::make_unique<Filt>(), {{0, 700}, {2, 6}, {3, 9}}); }},
        {"fir", [=] { return list(std::make_unique<Fir>(), "0.5 0.25 -0.125 0.0625 0.3"); }},
        {"iir", [=] { return list(std::make_unique<Iir>(), "0.5 -0.9 0.25 0.2 0.1"); }},
        {"firt", [=] { return inputs(std::make_unique<Firt>(), {{0, table}, {1, 5}}); }},
        {"iirt", [=] { return inputs(std::make_unique<Iirt>(), {{0, table}, {1, 5}}); }},
        {"firtFast", [=] { return inputs(std::make_unique<FirtFast>(), {{0, table}}); }},
    };
}

TEST(FiltersFamily, InPlaceAndResetBehaveLikeFreshBuffersAndObjects) {
    TableRecord taps;
    taps.data = {0.4f, -0.3f, 0.2f, 0.1f, -0.05f};
    TableRegistry::add(taps.handle());
    const std::vector<float> noise = whiteNoise(3000, 4), probe = whiteNoise(1000, 5);
    for (const Maker& m : configuredFilters(taps.handle())) {
        SCOPED_TRACE(m.label);
        auto separate = m.make(), inPlace = m.make();
        separate->setbuffersize(100);
        inPlace->setbuffersize(100);
        EXPECT_EQ(run(*separate, noise), runInPlace(*inPlace, noise));

        // Reset after noise leaves the same object as reset after silence.
        auto quiet = m.make();
        quiet->setbuffersize(100);
        run(*quiet, constant(noise.size(), 0.0f));
        separate->reset();
        quiet->reset();
        EXPECT_EQ(run(*separate, probe), run(*quiet, probe));
    }
    TableRegistry::remove(taps.handle());

    // filterQ keeps its gain; reset clears every stage.
    FilterQ q;
    q.kin(8.0f, 3);
    run(q, noise);
    q.reset();
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(q.cascade().stateValue(s, k), 0.0);
}

// Every recursive filter: a million samples of noise, then silence. The
// output stays finite and the state never holds a denormal number.
TEST(FiltersFamily, LongNoiseRunsStayFiniteWithoutDenormals) {
    TableRecord poles;
    poles.data = {1.0f, -1.8f, 0.0f, 0.81f, 0.0f};
    TableRegistry::add(poles.handle());

    struct Case {
        std::string label;
        std::unique_ptr<PatchObject> object;
        std::function<std::vector<double>(PatchObject&)> state;
    };
    std::vector<Case> cases;
    const auto butterworthState = [](PatchObject& o) {
        auto& f = static_cast<ButterworthFilter&>(o);
        return std::vector<double>{f.stateValue(0), f.stateValue(1), f.stateValue(2), f.stateValue(3)};
    };
    struct Setting {
        ButterworthType type;
        float frequency, bandwidth;
    };
    for (const Setting& s : {Setting{ButterworthType::LowPass, 40.0f, 0}, Setting{ButterworthType::HighPass, 1000.0f, 0},
                             Setting{ButterworthType::BandPass, 3000.0f, 5.0f},
                             Setting{ButterworthType::BandStop, 300.0f, 50.0f}}) {
        auto f = std::make_unique<ButterworthFilter>(s.type);
        f->kin(s.frequency, 0);
        if (s.bandwidth > 0) f->kin(s.bandwidth, 1);
        cases.push_back({"butterworth " + std::to_string(int(s.type)), std::move(f), butterworthState});
    }
    for (int type = 0; type <= 6; ++type) {
        auto f = std::make_unique<Filt>();
        f->kin(float(type), 2);
        f->kin(500.0f, 1);
        f->kin(12.0f, 3);
        f->kin(20.0f, 4);
        cases.push_back({"filt " + std::to_string(type), std::move(f), [](PatchObject& o) {
                             auto& g = static_cast<Filt&>(o);
                             return std::vector<double>{g.stateValue(0), g.stateValue(1), g.stateValue(2),
                                                        g.stateValue(3)};
                         }});
    }
    for (int response = 0; response <= 3; ++response) {
        auto f = std::make_unique<FilterQ>();
        f->kin(8.0f, 3);
        f->kin(float(response), 2);
        f->kin(200.0f, 1);
        cases.push_back({"filterQ " + std::to_string(response), std::move(f), [](PatchObject& o) {
                             std::vector<double> v;
                             for (int s = 0; s < 8; ++s)
                                 for (int k = 0; k < 2; ++k) v.push_back(static_cast<FilterQ&>(o).cascade().stateValue(s, k));
                             return v;
                         }});
    }
    {
        auto b = std::make_unique<Biquad>();
        b->kin(0.001f, 0);
        b->kin(-1.9996f, 3);
        b->kin(0.9998f, 4);
        cases.push_back({"biquad", std::move(b), [](PatchObject& o) {
                             auto& g = static_cast<Biquad&>(o);
                             return std::vector<double>{g.stateValue(0), g.stateValue(1)};
                         }});
        auto i = std::make_unique<Iir>();
        char text[] = "1 -1.8 0 0.81";
        i->conversate(text);
        cases.push_back({"iir", std::move(i), [](PatchObject& o) { return static_cast<Iir&>(o).outputRing(); }});
        auto t = std::make_unique<Iirt>();
        t->kin(poles.handle(), 0);
        t->kin(5.0f, 1);
        cases.push_back({"iirt", std::move(t), [](PatchObject& o) { return static_cast<Iirt&>(o).ring(); }});
    }

    const std::vector<float> noise = whiteNoise(1000000, 11);
    const std::vector<float> silence = constant(1 << 18, 0.0f);
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.object->setbuffersize(512);
        for (float v : run(*c.object, noise)) ASSERT_TRUE(std::isfinite(v));
        for (double s : c.state(*c.object)) ASSERT_TRUE(healthy(s)) << s;
        for (float v : run(*c.object, silence)) ASSERT_TRUE(healthyFloat(v)) << v;
        for (double s : c.state(*c.object)) ASSERT_TRUE(healthy(s)) << s;
    }
    TableRegistry::remove(poles.handle());
}

}  // namespace
}  // namespace filters
