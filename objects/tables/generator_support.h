// Helpers shared by the generator files: argument access that never reads past
// the end, the generators' rounding rules made safe for any float (NaN and huge
// values saturate instead of being undefined), and the one allocation rule.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/core/table_record.h"

namespace tables::gen {

// The arguments of one definition; a missing argument reads as 0.
class Args {
public:
    explicit Args(const std::vector<TableArg>& arguments) : arguments_(arguments) {}
    int count() const { return static_cast<int>(arguments_.size()); }
    double operator[](int i) const { return i >= 0 && i < count() ? arguments_[i].value : 0.0; }
    float table(int i) const { return i >= 0 && i < count() ? arguments_[i].table : 0.0f; }

private:
    const std::vector<TableArg>& arguments_;
};

// Truncation towards zero and floor, saturating at the int range; NaN gives
// INT_MIN (below every valid index, so it always fails a range check).
int truncToInt(double x);
int floorToInt(double x);
inline int truncHalfUp(double x) { return truncToInt(x + 0.5); }  // int(x + 0.5)
inline int floorHalfUp(double x) { return floorToInt(x + 0.5); }  // floor(x + 0.5)

// `count` zeros into out.data; a negative count gives an empty table. Sizes
// beyond kMaxTableSize, or memory that cannot be had, throw `noMemoryText`.
void allocate(TableContent& out, int64_t count, const char* noMemoryText);

// 2π as the generators use it: the float value of 8·atan(1).
double twoPi();

// One uniform draw 0 .. 1 from the process-wide source.
double uniformDraw();

// The generators, one per name; each fills `out` or throws its text.
void empty(TableContent& out, const Args& a);
void data(TableContent& out, const Args& a);
void random(TableContent& out, const Args& a);
void window(TableContent& out, const Args& a);
void polynomial(TableContent& out, const Args& a);
void concat(TableContent& out, const Args& a);
void step(TableContent& out, const Args& a);
void lineseg(TableContent& out, const Args& a);
void expseg(TableContent& out, const Args& a);
void cubicseg(TableContent& out, const Args& a);
void spline(TableContent& out, const Args& a);
void harm(TableContent& out, const Args& a);
void harmPhase(TableContent& out, const Args& a);
void periodic(TableContent& out, const Args& a);
void buzz(TableContent& out, const Args& a);

}  // namespace tables::gen
