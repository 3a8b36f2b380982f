/*
 * Holds the settings that decide when a frame is due and how long it is, and checks whether the
 * connected tables can carry one. kin() validates a setting before storing it, so a refused value
 * leaves the old one in place. An accepted len, shift or size restarts the sample count, which
 * puts the next frame a full shift away; a new len also calls the subclass's lengthChanged().
 */
#include <climits>
#include <cmath>

#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "objects/core/table_record.h"
#include "objects/spectral/spectral_objects.h"

namespace spectral {

SpectralBase::SpectralBase(const SpectralTexts& texts) : texts_(texts) {
    prepareFftTables();
    ains = 1;
    kins = 6;
}

bool SpectralBase::kin(float value, int index) {
    const double v = value;
    switch (index) {
        case 0: if (!real_.accept(value, texts_.notATable[0], texts_.twoTables[0])) return false; break;
        case 1: if (!imag_.accept(value, texts_.notATable[1], texts_.twoTables[1])) return false; break;
        case 5: if (!window_.accept(value, texts_.notATable[2], texts_.twoTables[2])) return false; break;
        case 2:
            if (!(v >= 0.0 && v <= kMaxPoints)) return refusal::refuse(texts_.len);
            len_ = int(std::floor(v + 0.5));
            count_ = 0;
            lengthChanged();
            break;
        case 3:
            if (!(v >= buffersize)) return refusal::refuse(texts_.shift);  // NaN too
            shift_ = v + 0.5 >= double(INT_MAX) ? INT_MAX : int(std::floor(v + 0.5));
            if (shift_ < 1) shift_ = 1;
            count_ = 0;
            break;
        case 4: {
            if (!(v >= 0.0 && v <= kMaxPoints)) return refusal::refuse(texts_.sizeRange);
            const double exponent = std::log2(v);  // -inf for 0, which passes the check
            // 1000 has exponent 9.966, 0.034 away from a whole number, and is refused. For 0 the
            // difference of two infinities is NaN, which compares false.
            if (std::fabs(exponent - std::round(exponent)) > 0.0001) return refusal::refuse(texts_.sizePowerOfTwo);
            if (std::floor(v + 0.5) == 0.0) {
                // Derived from the len held now, 300 giving 512; a later len leaves size_ as it
                // is.
                size_ = 1;
                while (size_ < len_) size_ *= 2;
            } else {
                // The nearest power of two: a value just below 2^k within the
                // tolerance must not round to a size that is not one.
                const long k = std::lround(exponent);
                size_ = k <= 0 ? 1 : 1 << k;
            }
            count_ = 0;
            break;
        }
        default: break;
    }
    return false;
}

// Size 256 needs 129 entries in both tables; a window may be longer than len.
bool SpectralBase::usable(const TableRecord* real, const TableRecord* imag, const TableRecord* window) const {
    if (!real || !imag) return false;
    const int bins = size_ / 2 + 1;
    if (real->size() < bins || imag->size() < bins) return false;
    return !window || window->size() >= len_;
}

}  // namespace spectral
