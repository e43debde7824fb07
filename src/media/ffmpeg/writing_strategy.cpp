#include "media/ffmpeg/writing_strategy.h"

#include "media/ffmpeg/clustered_writing.h"
#include "media/ffmpeg/fragmented_writing.h"
#include "media/ffmpeg/plain_writing.h"

namespace tavrino::media::ffmpeg {

void setHeaderOptions(Dictionary& options, const std::string& flags, int videoTimescale) {
    if (!flags.empty()) options.set("movflags", flags.c_str());
    // The track keeps the timescale it was given (by default the stream's own), so
    // frame times land in the file as the same ticks they came with.
    if (videoTimescale > 0) options.set("video_track_timescale", std::to_string(videoTimescale).c_str());
}

std::unique_ptr<WritingStrategy> makeWritingStrategy(const Container& container, AVFormatContext& context,
                                                     const std::string& path, int64_t unitMicroseconds,
                                                     const std::string& finishedPath) {
    if (unitMicroseconds > 0) {
        switch (container.writing) {
        case WritingWay::fragmentsThenJoined:
            return std::make_unique<FragmentedWriting>(context, path, unitMicroseconds, finishedPath);
        case WritingWay::clusters:
            // Matroska's writer counts a cluster's length in whole milliseconds.
            if (const int64_t milliseconds = unitMicroseconds / 1000; milliseconds > 0)
                return std::make_unique<ClusteredWriting>(context, path, milliseconds);
            break;
        }
    }
    return std::make_unique<PlainWriting>(context);
}

}  // namespace tavrino::media::ffmpeg
