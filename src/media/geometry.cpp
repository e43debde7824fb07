/*
 * Fills a rotation matrix from one cosine and sine; a full turn's sine rounds to nonzero, so
 * isIdentity() stays false.
 */
#include "media/geometry.h"

#include <cmath>

namespace tavrino::media {

AffineTransform AffineTransform::rotation(double radians) {
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    return {cosine, sine, -sine, cosine, 0, 0};
}

}  // namespace tavrino::media
