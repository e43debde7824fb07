/*
 * Builds a rotation about the origin; a quarter turn gives about {0, 1, -1, 0, 0, 0}.
 */
#include "platform/geometry.h"

#include <cmath>

namespace tavrino::platform {

AffineTransform AffineTransform::rotation(double radians) {
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    return {cosine, sine, -sine, cosine, 0, 0};
}

}  // namespace tavrino::platform
