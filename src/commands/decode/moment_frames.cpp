/*
 * Writes the pictures for a list of moments to standard output in list order, while fetching them
 * in an order that suits the decoder. A list in time order that breaks into several passes goes to
 * `SideBySideMoments`, whose workers call `fetch` on their own readers. Other lists are fetched by
 * the one reader in time order, early pictures being held, with a last loop that takes whatever
 * remains in list order. On each route the same `write` lambda does the output and advances
 * `next`, which decides the picture due.
 */
#include "commands/decode/moment_frames.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <thread>

#include "base/helper_error.h"
#include "base/interruption.h"
#include "base/output.h"
#include "commands/decode/frame_timing.h"
#include "commands/decode/side_by_side_moments.h"
#include "media/pixel_buffer_lock.h"
#include "media/platform_error.h"

namespace tavrino {
namespace {

constexpr int standardOutput = 1;
// Pictures that wait for an earlier moment of the list; more would only save seeks
// back in lists given far out of order, at the price of memory.
constexpr size_t mostHeld = 4;

// `last`: the reader is not asked to decode on from this moment.
media::SampleRef fetch(media::MomentReader& reader, media::Time moment, bool keyFrames, bool last = false) {
    media::SampleRef picture;
    try {
        picture = last && !keyFrames ? reader.lastPictureAt(moment) : reader.pictureAt(moment, keyFrames);
    } catch (const media::PlatformError& error) {
        // Turned into HelperError here so that both routes, worker threads included, fail with the
        // same message.
        throw HelperError("video decode failed: " + error.description());
    }
    // After this check `write` can dereference the image buffer without testing it.
    if (!picture || !picture->imageBuffer()) throw HelperError("video decode failed: the track has no picture");
    return picture;
}

// Readers that fetch passes side by side: one a core, within what the decoders' memory
// allows (each holds its own reference pictures).
size_t sideBySideReaders() {
    constexpr size_t most = 4;
    // `hardware_concurrency` may return 0 when the count is unknown; the clamp makes that 2, while
    // 16 cores give 4.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, most);
}

}  // namespace

std::vector<std::vector<size_t>> momentPasses(media::MomentReader& reader, const std::vector<media::Time>& moments,
                                              size_t count) {
    std::vector<std::vector<size_t>> passes;
    for (size_t index = 0; index < count; ++index) {
        // At index 0 `passes` is empty, so `moments[index - 1]` is not evaluated. If the reader
        // decodes on from moment 0 to 1 but not from 1 to 2, the result is {0, 1}, {2}.
        if (passes.empty() || !reader.decodesOnTo(moments[index - 1], moments[index])) passes.emplace_back();
        passes.back().push_back(index);
    }
    return passes;
}

// Returns indexes into `moments`, not times: 5 s, 1 s, 3 s gives 1, 2, 0.
std::vector<size_t> fetchOrder(const std::vector<media::Time>& moments) {
    std::vector<size_t> order(moments.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return media::compare(moments[a], moments[b]) < 0; });
    return order;
}

void writeMomentFrames(media::MomentReader& reader, const MomentReaderMaker& makeReader,
                       const std::vector<media::Time>& moments, bool keyFrames, FramePacker& packer, int32_t timescale,
                       int64_t maxFrames, size_t heldBytes) {
    const auto length = static_cast<uint32_t>(packer.size());
    // The smaller of the two limits wins: 60 MB for 25 MB frames holds 2 pictures. It is 0 when a
    // single frame exceeds `heldBytes`.
    const size_t mayHold = std::min(mostHeld, heldBytes / std::max<size_t>(packer.size(), 1));
    const size_t total = maxFrames > 0 ? std::min(moments.size(), size_t(maxFrames)) : moments.size();
    size_t next = 0;  // the first moment of the list not written yet
    auto write = [&](media::Sample& sample) {
        if (const int signal = interruptingSignal(); signal != 0) throw Interrupted(signal);
        media::PixelBuffer& picture = *sample.imageBuffer();
        const FrameHeader header = frameHeaderFor(sample, timescale, length);
        // The lock has to outlive the writes below, since the pieces may point straight into the
        // picture's memory.
        const media::PixelBufferLock lock(picture, media::lockReadOnly);
        // Packing comes before the header is written, so a picture it refuses leaves no header
        // without a payload in the stream.
        const FramePacker::Payload payload = packer.pack(picture);
        writeAll(standardOutput, header.data());
        for (const std::span<const uint8_t> piece : payload) writeAll(standardOutput, piece);
        ++next;
    };

    const std::vector<size_t> order = fetchOrder(moments);
    if (!keyFrames && std::is_sorted(order.begin(), order.begin() + std::ptrdiff_t(total))) {
        std::vector<std::vector<size_t>> passes = momentPasses(reader, moments, total);
        // A single pass gains nothing from more readers and is left to the loop below.
        if (passes.size() >= 2) {
            std::vector<std::unique_ptr<media::MomentReader>> readers;
            const size_t count = std::min(passes.size(), sideBySideReaders());
            for (size_t n = 0; n < count; ++n) readers.push_back(makeReader());
            SideBySideMoments side(
                std::move(readers), std::move(passes),
                [&](media::MomentReader& one, size_t index, bool lastOfPass) {
                    return fetch(one, moments[index], false, lastOfPass);
                },
                mayHold);
            while (next < total) write(*side.take(next));
            return;
        }
    }

    // The moment fetched last, after which the reader need not decode on.
    size_t lastFetched = SIZE_MAX;
    // The last assignment wins: for order 1, 2, 0 and a total of 2, index 2 is skipped and the
    // result is 0.
    for (const size_t index : order)
        if (index < total) lastFetched = index;
    std::map<size_t, media::SampleRef> held;
    for (const size_t index : order) {
        if (next >= total || index >= total) continue;
        media::SampleRef picture = fetch(reader, moments[index], keyFrames, index == lastFetched);
        if (index != next) {
            // The picture just fetched is dropped here and fetched again by the last loop. With
            // six moments in reverse order and room for 4, indexes 5, 4, 3 and 2 are held and 1
            // ends this loop; then 0 and 1 are fetched and the rest come from `held`.
            if (held.size() >= mayHold) break;
            held.emplace(index, std::move(picture));
            continue;
        }
        write(*picture);
        // A written picture may release a run of waiting ones: for order 1, 2, 0, writing 0 lets 1
        // and 2 follow.
        for (auto waiting = held.find(next); waiting != held.end(); waiting = held.find(next)) {
            write(*waiting->second);
            held.erase(waiting);
        }
    }
    // Does nothing when the time-ordered loop already wrote everything.
    while (next < total) {
        if (auto waiting = held.find(next); waiting != held.end()) {
            write(*waiting->second);
            held.erase(waiting);
        } else {
            write(*fetch(reader, moments[next], keyFrames, next + 1 == total));
        }
    }
}

}  // namespace tavrino
