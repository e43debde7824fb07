#include "media/containers.h"

#include <array>

namespace tavrino::media {
namespace {

constexpr std::array<Container, 4> table{{
    {.type = FileType::mpeg4,
     .name = "mp4",
     .muxer = "mp4",
     .writing = WritingWay::fragmentsThenJoined,
     .startsWithinAPacket = true},
    {.type = FileType::quickTimeMovie,
     .name = "mov",
     .muxer = "mov",
     .writing = WritingWay::fragmentsThenJoined,
     .startsWithinAPacket = true},
    // Matroska keeps every time in whole milliseconds. FFmpeg 5.1's writer has no element
    // for a track's display matrix: a turned picture would play unturned.
    {.type = FileType::matroska,
     .name = "mkv",
     .muxer = "matroska",
     .writing = WritingWay::clusters,
     .ticksPerSecond = 1000,
     .storesDisplayMatrix = false,
     .holdsPictureSubtitles = true},
    {.type = FileType::webm,
     .name = "webm",
     .muxer = "webm",
     .writing = WritingWay::clusters,
     .ticksPerSecond = 1000,
     .storesDisplayMatrix = false},
}};

}  // namespace

std::span<const Container> containers() { return table; }

const Container& container(FileType type) {
    for (const Container& row : table)
        if (row.type == type) return row;
    return table.front();
}

std::string_view containerName(FileType type) { return container(type).name; }

}  // namespace tavrino::media
