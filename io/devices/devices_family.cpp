// The hardware device family: serial ports, joysticks, DMX output, the LED
// colour converter and audio CDs.
#include "io/devices/cd_player.h"
#include "io/devices/dmx.h"
#include "io/devices/joystick.h"
#include "io/devices/serial_port.h"
#include "objects/core/object_registry.h"

namespace {

// The serial port and the joystick are built with the engine and their object id, so they need a
// maker of their own. The types without constructor arguments use makeObject in the table.
std::unique_ptr<PatchObject> makeSerialPort(const ObjectContext& context) {
    return std::make_unique<devices::SerialPort>(context.engine, context.id);
}

std::unique_ptr<PatchObject> makeOdmxusb(const ObjectContext& context) {
    return std::make_unique<devices::Odmxusb>(context.workingFolder);
}

std::unique_ptr<PatchObject> makeJoystick(const ObjectContext& context) {
    return std::make_unique<devices::Joystick>(context.engine, context.id);
}

// Pairs each type name with its maker. A new type in this family needs a row here.
const ObjectType kTypes[] = {
    {"joystick", makeJoystick},
    {"cd", makeObject<devices::CdPlayer>},
    {"serialPort", makeSerialPort},
    {"odmxusb", makeOdmxusb},
    {"color2ledpar", makeObject<devices::Color2ledpar>},
};

}  // namespace

QEL_REGISTER_FAMILY(devices) { ObjectRegistry::add(kTypes); }
