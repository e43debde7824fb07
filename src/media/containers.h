#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "media/movie_writer.h"

namespace tavrino::media {

/// How a container is written so that a process killed midway leaves a movie that plays.
enum class WritingWay {
    /// Fragments, each with its own index, while the movie grows; the finished movie is
    /// made ordinary from them (MP4 and QuickTime).
    fragmentsThenJoined,
    /// Clusters, each whole on the file as the next begins; only the index at the end is
    /// missing after a kill (Matroska and WebM).
    clusters,
};

/// One row of the container table: what the writing side needs to know of a container.
struct Container {
    FileType type = FileType::mpeg4;
    /// The name messages use ("cannot write AV1 into a mov file").
    std::string_view name{};
    /// libavformat's muxer.
    std::string_view muxer{};
    WritingWay writing = WritingWay::fragmentsThenJoined;
    /// Ticks per second of the container's times; 0 when each track takes its own.
    int64_t ticksPerSecond = 0;
    /// Whether a track's display matrix (a rotation, a mirror) is stored.
    bool storesDisplayMatrix = true;
    /// Whether subtitles drawn as pictures (PGS, VobSub, DVB) can be stored.
    bool holdsPictureSubtitles = false;
    /// Whether a track can start part-way into its first packet, the rest of it kept for
    /// the decoder and not played (an edit list): what lets one part of a longer movie
    /// begin with the sound packet that straddles its start, at the source's own times.
    bool startsWithinAPacket = false;
};

/// Every container that can be written.
std::span<const Container> containers();
/// The row of a container type.
const Container& container(FileType type);
/// "mp4", "mov", "mkv" or "webm": the container as messages name it.
std::string_view containerName(FileType type);

}  // namespace tavrino::media
