#pragma once

namespace tavrino::media {

/// A 2-D affine transform [a b 0; c d 0; tx ty 1], as a track's display matrix.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    /// A rotation by `radians`: (cos, sin, -sin, cos, 0, 0).
    static AffineTransform rotation(double radians);
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

struct Size {
    double width = 0;
    double height = 0;
};

}  // namespace tavrino::media
