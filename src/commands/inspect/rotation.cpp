#include <cmath>

#include "commands/inspect/asset_inspection.h"

namespace tavrino {

Rotation rotationDegrees(const media::AffineTransform& transform) {
    constexpr double pi = 3.141592653589793;
    const double a = transform.a;
    const double b = transform.b;
    Rotation result;
    result.mirrored = transform.a * transform.d < transform.b * transform.c;
    // A mirrored picture is read as the flip followed by a turn, so its angle is taken
    // from the negated first row. Negating keeps the sign of zeros meaningful: a vertical
    // flip (1, 0, 0, -1) gives atan2(-0, -1) = -pi and so 0 degrees.
    const double angle = result.mirrored ? std::round(std::atan2(-b, -a) * 180 / pi + 540)
                                         : std::round(std::atan2(b, a) * 180 / pi + 360);
    // A matrix with a NaN or infinite entry has no angle; treat it as unrotated rather
    // than converting a non-finite value.
    if (!std::isfinite(angle)) return result;
    result.degrees = static_cast<int64_t>(angle) % 360;
    return result;
}

}  // namespace tavrino
