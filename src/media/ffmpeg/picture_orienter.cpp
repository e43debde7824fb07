#include "media/ffmpeg/picture_orienter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/movie_file.h"
#include "media/platform_error.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tavrino::media::ffmpeg {
namespace {

// Bytes that one position of `plane` takes: the widest step of the components stored
// there (two for the interleaved chroma of NV12, three for packed RGB).
int positionBytes(const AVPixFmtDescriptor& layout, int plane) {
    int bytes = 0;
    for (int component = 0; component < layout.nb_components; ++component)
        if (layout.comp[component].plane == plane) bytes = std::max(bytes, layout.comp[component].step);
    return bytes;
}

bool movableBytes(int bytes) { return bytes == 1 || bytes == 2 || bytes == 3 || bytes == 4 || bytes == 6 || bytes == 8; }

// A layout can be turned position by position when its chroma is subsampled alike both
// ways (a turned 4:2:2 picture would need 4:4:0) and every plane holds whole bytes per
// position.
bool canTurn(int format) {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (layout == nullptr) return false;
    constexpr uint64_t unmovable =
        AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER;
    if ((layout->flags & unmovable) != 0 || layout->log2_chroma_w != layout->log2_chroma_h) return false;
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format));
    for (int plane = 0; plane < planes; ++plane)
        if (!movableBytes(positionBytes(*layout, plane))) return false;
    return planes > 0;
}

// The unsubsampled layout of the same kind and depth, which holds every sample of the
// source: planar RGB for RGB and palette pictures, 4:4:4 YUV (full-range 8-bit for the
// JPEG-range layouts) for the others.
AVPixelFormat widenedFormat(int format) {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    const int depth = layout ? layout->comp[0].depth : 8;
    if (layout && (layout->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0)
        return depth <= 8 ? AV_PIX_FMT_GBRP : AV_PIX_FMT_GBRP16LE;
    if (isFullRangeFormat(format)) return AV_PIX_FMT_YUVJ444P;
    if (depth <= 8) return AV_PIX_FMT_YUV444P;
    if (depth <= 10) return AV_PIX_FMT_YUV444P10LE;
    if (depth <= 12) return AV_PIX_FMT_YUV444P12LE;
    return AV_PIX_FMT_YUV444P16LE;
}

// Where the samples of one plane come from: the destination position (X, Y) takes the
// source position at byte offset start + X * across + Y * down.
struct PlaneWalk {
    ptrdiff_t start = 0;
    ptrdiff_t across = 0;
    ptrdiff_t down = 0;
};

template <int Bytes>
void movePlane(const uint8_t* source, uint8_t* destination, ptrdiff_t destinationStride, int width, int height,
               const PlaneWalk& walk) {
    for (int row = 0; row < height; ++row) {
        uint8_t* to = destination + row * destinationStride;
        ptrdiff_t from = walk.start + row * walk.down;
        if (walk.across == Bytes) {
            std::memcpy(to, source + from, size_t(width) * Bytes);
            continue;
        }
        for (int position = 0; position < width; ++position, from += walk.across)
            std::memcpy(to + position * Bytes, source + from, Bytes);
    }
}

void movePlane(int bytes, const uint8_t* source, uint8_t* destination, ptrdiff_t destinationStride, int width,
               int height, const PlaneWalk& walk) {
    switch (bytes) {
        case 1: return movePlane<1>(source, destination, destinationStride, width, height, walk);
        case 2: return movePlane<2>(source, destination, destinationStride, width, height, walk);
        case 3: return movePlane<3>(source, destination, destinationStride, width, height, walk);
        case 4: return movePlane<4>(source, destination, destinationStride, width, height, walk);
        case 6: return movePlane<6>(source, destination, destinationStride, width, height, walk);
        default: return movePlane<8>(source, destination, destinationStride, width, height, walk);
    }
}

bool unit(double value) { return value == 0 || value == 1 || value == -1; }

}  // namespace

bool PictureOrienter::isQuarterTurn(const AffineTransform& t) {
    if (!unit(t.a) || !unit(t.b) || !unit(t.c) || !unit(t.d)) return false;
    const bool straight = t.a != 0 && t.d != 0 && t.b == 0 && t.c == 0;
    const bool across = t.b != 0 && t.c != 0 && t.a == 0 && t.d == 0;
    return straight || across;
}

int PictureOrienter::orientedFormat(int format) { return canTurn(format) ? format : widenedFormat(format); }

bool PictureOrienter::isIdentity(const AffineTransform& t) { return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1; }

PictureOrienter::PictureOrienter(const AffineTransform& transform)
    : a_(int(transform.a)), b_(int(transform.b)), c_(int(transform.c)), d_(int(transform.d)) {}

void PictureOrienter::prepare(Frame& frame, int format, int width, int height) {
    if (frame && frame->format == format && frame->width == width && frame->height == height) return;
    frame = allocateFrame();
    if (!frame) raise("cannot allocate a picture", AVERROR(ENOMEM));
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (const int status = av_frame_get_buffer(frame.get(), 64); status < 0)
        raise("cannot allocate a picture", status);
}

const AVFrame& PictureOrienter::widened(const AVFrame& picture) {
    const AVPixelFormat format = widenedFormat(picture.format);
    const int key[4] = {picture.format, picture.width, picture.height, format};
    if (!widener_ || !std::equal(key, key + 4, widenerKey_)) {
        // Same size, same range and matrix: only the chroma is filled in.
        widener_.reset(sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                      picture.width, picture.height, format, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr));
        if (!widener_)
            throw PlatformError(std::string("cannot turn ") + av_get_pix_fmt_name(AVPixelFormat(picture.format)) +
                                " pictures");
        std::copy(key, key + 4, widenerKey_);
    }
    prepare(widened_, format, picture.width, picture.height);
    const int rows = sws_scale(widener_.get(), picture.data, picture.linesize, 0, picture.height, widened_->data,
                               widened_->linesize);
    if (rows < 0) raise("cannot widen a picture to turn it", rows);
    widened_->color_range = picture.color_range;
    widened_->colorspace = picture.colorspace;
    return *widened_;
}

const AVFrame& PictureOrienter::orient(const AVFrame& input) {
    const AVFrame& picture = canTurn(input.format) ? input : widened(input);
    const bool turned = a_ == 0;
    prepare(oriented_, picture.format, turned ? picture.height : picture.width,
            turned ? picture.width : picture.height);
    const AVPixFmtDescriptor& layout = *av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(picture.format));
    for (int plane = 0; plane < planes; ++plane) {
        // Planes 1 and 2 hold the chroma; the others (luma, alpha, packed) every pixel.
        const int shift = plane == 1 || plane == 2 ? layout.log2_chroma_w : 0;
        const int width = -((-picture.width) >> shift);
        const int height = -((-picture.height) >> shift);
        const int bytes = positionBytes(layout, plane);
        // The source position of destination (X, Y) is the inverse matrix (its transpose)
        // applied to (X - tx, Y - ty), where tx and ty move the turned plane back to the
        // origin.
        const int tx = (a_ < 0 ? width - 1 : 0) + (c_ < 0 ? height - 1 : 0);
        const int ty = (b_ < 0 ? width - 1 : 0) + (d_ < 0 ? height - 1 : 0);
        const ptrdiff_t x0 = -(ptrdiff_t(a_) * tx + ptrdiff_t(b_) * ty);
        const ptrdiff_t y0 = -(ptrdiff_t(c_) * tx + ptrdiff_t(d_) * ty);
        const ptrdiff_t stride = picture.linesize[plane];
        const PlaneWalk walk{y0 * stride + x0 * bytes, c_ * stride + a_ * bytes, d_ * stride + b_ * bytes};
        movePlane(bytes, picture.data[plane], oriented_->data[plane], oriented_->linesize[plane],
                  turned ? height : width, turned ? width : height, walk);
    }
    oriented_->color_range = picture.color_range;
    oriented_->colorspace = picture.colorspace;
    oriented_->color_primaries = picture.color_primaries;
    oriented_->color_trc = picture.color_trc;
    return *oriented_;
}

}  // namespace tavrino::media::ffmpeg
