// Pressure (mb) and height (km) in an exponential atmosphere: surface
// pressure 1012.5 mb, scale height 7.2 km.
#include <cmath>

#include "qgd.h"

extern "C" {

ATMORA_API float pressure_to_height(float pressure) {
    // The scale height enters as the float -7.2, widened; files written so
    // far hold heights computed exactly this way.
    const double c = static_cast<double>(-7.2f);
    return static_cast<float>(c * std::log(static_cast<double>(pressure) / 1012.5));
}

ATMORA_API float height_to_pressure(float height) {
    return static_cast<float>(std::exp(static_cast<double>(height) / -7.2) * 1012.5);
}

}  // extern "C"
