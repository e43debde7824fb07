#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/ffmpeg/complete_tail.h"
#include "media/ffmpeg/fragment_joiner.h"
#include "media/ffmpeg/writing_strategy.h"

namespace tavrino::media::ffmpeg {

/// MP4's and QuickTime's way to a movie that survives a kill: fragments of at most a
/// given length, each with its own index, handed to the system and synced as soon as
/// it is complete, so that a killed process leaves a movie that plays up to its last
/// fragment. `finish` then has the fragment joiner write the ordinary movie to the
/// finished path, and renames it over the file.
class FragmentedWriting final : public WritingStrategy {
public:
    FragmentedWriting(AVFormatContext& context, const std::string& path, int64_t fragmentMicroseconds,
                      std::string finishedPath)
        : context_(context),
          tail_(context, path),
          path_(path),
          finishedPath_(std::move(finishedPath)),
          fragmentMicroseconds_(fragmentMicroseconds) {}

    void opened() override { tail_.opened(); }
    void prepareHeader(Dictionary& options, const HeaderRequest& request) override;
    int headerWritten(int status) override { return tail_.settle(status); }
    int write(AVPacket& packet, int videoStream) override;
    int finish() override;
    void close() override { tail_.close(); }

private:
    int writePicture(AVPacket& picture, int stream);
    int writeBeside(AVPacket& packet, int stream);
    int cutBefore(const AVPacket& picture, int stream);
    int cutBeside(const AVPacket& packet, int stream);
    int cutFragment(int64_t time);
    int writeFragmentPacket(AVPacket& packet);
    int replaceWithJoined();

    AVFormatContext& context_;
    CompleteTail tail_;
    std::string path_;
    std::string finishedPath_;
    int64_t fragmentMicroseconds_;
    // The header the ordinary movie is written with.
    Dictionary finishedOptions_;
    // What the joiner needs to give each track's packets back as they were written.
    std::vector<FragmentedStream> written_;
    // The decoding time (in microseconds) the fragment being filled starts at, and the
    // latest time (in the video's time base) a picture written so far is shown at.
    int64_t fragmentStart_ = AV_NOPTS_VALUE;
    int64_t latestShown_ = AV_NOPTS_VALUE;
    bool headerFlushed_ = false;
    Packet heldPicture_;
};

}  // namespace tavrino::media::ffmpeg
