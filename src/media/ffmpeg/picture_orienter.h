#pragma once

#include "media/ffmpeg/handles.h"
#include "media/geometry.h"

namespace tavrino::media::ffmpeg {

/// Turns and mirrors decoded pictures the way a display matrix shows them: a quarter,
/// half or three-quarter turn, with or without a mirror, so that a picture comes out as
/// a viewer sees it. Samples are moved, never filtered, so the oriented picture holds
/// exactly the decoded values. Layouts whose chroma is subsampled differently across and
/// down (4:2:2, 4:1:1) cannot be turned as they are; those pictures are first widened to
/// 4:4:4 (or planar RGB) of their own depth and range at the same size. One destination
/// picture is reused for every call.
class PictureOrienter {
public:
    /// Whether `transform`'s a, b, c, d are a turn by a multiple of 90 degrees, with or
    /// without a mirror (each -1, 0 or 1, one non-zero entry per row and column).
    static bool isQuarterTurn(const AffineTransform& transform);
    /// Whether the picture keeps its shape (no turn and no mirror).
    static bool isIdentity(const AffineTransform& transform);

    /// The layout pictures of `format` are turned in: their own, or the one they are
    /// widened to first.
    static int orientedFormat(int format);

    /// `transform` is a quarter turn (see `isQuarterTurn`); its translation is ignored.
    explicit PictureOrienter(const AffineTransform& transform);

    /// The oriented picture, with the colour fields of `picture`; valid until the next
    /// call. Raises PlatformError when memory runs out or the layout cannot be widened.
    const AVFrame& orient(const AVFrame& picture);
    /// Whether width and height trade places.
    bool swapsSides() const { return a_ == 0; }

private:
    const AVFrame& widened(const AVFrame& picture);
    void prepare(Frame& frame, int format, int width, int height);

    // The matrix's entries. Each destination sample is fetched from its source position,
    // found through the inverse matrix, which for these matrices is the transpose.
    int a_, b_, c_, d_;
    Frame oriented_;
    Frame widened_;
    ScaleContext widener_;
    int widenerKey_[4] = {-1, 0, 0, -1};
};

}  // namespace tavrino::media::ffmpeg
