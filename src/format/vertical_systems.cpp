// The vertical coordinate systems by name, for programs that show or pick one.
#include "qgd.h"

namespace {

constexpr const char *kNames[QGD_VERTICAL_SYSTEMS] = {
    "generic linear", "equally spaced km", "unequally spaced km", "unequally spaced mb"};

}  // namespace

extern "C" ATMORA_API const char *qgdVerticalSystemName(int system) {
    return system >= 0 && system < QGD_VERTICAL_SYSTEMS ? kNames[system] : nullptr;
}
