#include "dsp/tableio/table_access.h"

namespace tableio {

bool TableAccessObject::kin(float value, int index) {
    if (index == 0) {
        table_.receive(value, "Error: this signal is not a table. Please remove this input-wire.",
                       "Error: WARNING: you have connected 2 or more tables to here. The last table is used; "
                       "after any disconnect, none is used.");
        return false;
    }
    return valueArrived(value, index);
}

}  // namespace tableio
