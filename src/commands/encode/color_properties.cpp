#include "commands/encode/color_properties.h"

#include "media/color_constants.h"
#include "media/color_tables.h"

namespace tavrino {

std::optional<media::ColorProperties> colorProperties(const ColorTags& tags,
                                                         const std::string& hdr) {
    namespace color = media::color;
    if (hdr == "HLG" || hdr == "PQ") {
        // HDR output is always BT.2020; the stream's own tags do not matter.
        return media::ColorProperties{
            std::string(color::primariesITU_R_2020),
            std::string(hdr == "HLG" ? color::transferITU_R_2100_HLG
                                     : color::transferSMPTE_ST_2084_PQ),
            std::string(color::matrixITU_R_2020),
        };
    }
    // All three or nothing: a partial description would let the encoder guess the rest.
    std::optional<std::string> primaries = reverse(primariesNames(), tags.primaries);
    if (!primaries) return std::nullopt;
    std::optional<std::string> transfer = reverse(transferNames(), tags.transfer);
    if (!transfer) return std::nullopt;
    std::optional<std::string> matrix = reverse(matrixNames(), tags.matrix);
    if (!matrix) return std::nullopt;
    return media::ColorProperties{*primaries, *transfer, *matrix};
}

void attachColor(media::PixelBuffer& buffer,
                 const std::optional<media::ColorProperties>& colors) {
    if (!colors) return;
    buffer.setAttachment(media::attachment::colorPrimaries, colors->primaries);
    buffer.setAttachment(media::attachment::transferFunction, colors->transferFunction);
    buffer.setAttachment(media::attachment::yCbCrMatrix, colors->yCbCrMatrix);
}

}  // namespace tavrino
