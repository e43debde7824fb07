/*
 * Turns the `--at` and `--sample` options into times at which pictures are wanted. `fromArguments`
 * checks the options and keeps the parsed values; `resolve` later places them on the track's
 * ticks, once the video's span is known. A positive `count` marks a `--sample` request, and
 * otherwise `seconds` and `texts` run in parallel, so that an error can quote a moment as it was
 * typed.
 */
#include "commands/decode/moment_plan.h"

#include <cmath>
#include <cstdio>

#include "base/helper_error.h"

namespace tavrino {
namespace {

// The product of a part number and a tick count in `resolve` can pass 64 bits.
__extension__ typedef __int128 Int128;

constexpr int32_t nanoseconds = 1'000'000'000;
// Far beyond any movie, and still inside 64 bits of nanoseconds.
constexpr double farestSeconds = 9.0e9;
// More moments than any use asks for, and few enough to plan in little memory.
constexpr int64_t mostMoments = 1'000'000;

// Empty pieces are kept, so "1,,3" gives "1", "" and "3", and empty text gives one empty piece; it
// is left to `parseSeconds` to judge them.
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        pieces.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return pieces;
        from = comma + 1;
    }
}

double parseSeconds(const std::string& text) {
    Arguments single;
    single.options["at"] = text;
    // The same number forms as every other option; the message names the list.
    double value = 0;
    try {
        value = single.doubleOption("at", 0);
    } catch (const HelperError&) {
        throw HelperError("--at expects seconds separated by commas, such as 1.5,3,4.25");
    }
    // Infinities and NaN must stop here, because the clamp in `resolve` would turn them into
    // ordinary times.
    if (!std::isfinite(value)) throw HelperError("--at expects finite numbers of seconds");
    return value;
}

// The six decimals guarantee a point, so stripping zeros cannot reach the whole part: "10.000000"
// becomes "10." and then "10", and "1.500000" becomes "1.5".
std::string secondsText(media::Time time) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", time.seconds());
    std::string trimmed = text;
    while (trimmed.back() == '0') trimmed.pop_back();
    if (trimmed.back() == '.') trimmed.pop_back();
    return trimmed;
}

// Keeps the time as it was when there is no usable timescale or the converted value is not
// numeric, so callers get a numeric time back for a numeric one.
media::Time onTicks(media::Time time, int32_t timescale) {
    if (timescale <= 0) return time;
    const media::Time ticks = time.convertScale(timescale);
    return ticks.isNumeric() ? ticks : time;
}

}  // namespace

std::optional<MomentRequest> MomentRequest::fromArguments(const Arguments& arguments) {
    const std::string* at = arguments.option("at");
    const std::string* sample = arguments.option("sample");
    const bool keyFrames = arguments.hasFlag("key-frames");
    if (!at && !sample) {
        if (keyFrames) throw HelperError("--key-frames needs --at or --sample");
        return std::nullopt;
    }
    if (at && sample) throw HelperError("give either --at or --sample, not both");
    if (arguments.option("start") || arguments.option("end"))
        throw HelperError("--at and --sample take moments, not --start or --end");
    if (arguments.option("audio") && !arguments.hasFlag("no-audio"))
        throw HelperError("--audio cannot go with --at or --sample: there is no continuous sound to write");
    MomentRequest request;
    request.keyFrames = keyFrames;
    if (at) {
        request.texts = splitAtCommas(*at);
        // One value is pushed per text, which keeps the two lists aligned by index for the message
        // in `resolve`.
        for (const std::string& text : request.texts) request.seconds.push_back(parseSeconds(text));
        if (request.texts.size() > size_t(mostMoments))
            throw HelperError("--at takes at most " + std::to_string(mostMoments) + " moments");
    } else {
        request.count = arguments.intOption("sample", 0);
        // The lower bound matters beyond the message: `resolve` reads a count of 0 as an `--at`
        // request.
        if (request.count < 1 || request.count > mostMoments)
            throw HelperError("--sample expects a count from 1 to " + std::to_string(mostMoments));
    }
    return request;
}

std::vector<media::Time> MomentRequest::resolve(const media::TimeRange& span, int32_t timescale,
                                                const std::string& path,
                                                const std::function<std::optional<media::Time>()>& lastPictureEnd) const {
    // A zero or negative duration counts as unknown: `--sample` then fails, and `--at` moments
    // have no upper limit.
    const bool known = span.start.isNumeric() && span.duration.isNumeric() && span.duration.value > 0;
    const media::Time start = span.start.isNumeric() ? onTicks(span.start, timescale) : media::Time::zero();
    std::vector<media::Time> moments;
    if (count > 0) {
        if (!known) throw HelperError("--sample needs the length of the video, which " + path + " does not give");
        const media::Time length = onTicks(span.duration, timescale);
        // Middle of part i of n: start + (2i + 1) * length / 2n, to the nearest tick.
        for (int64_t i = 0; i < count; ++i) {
            const Int128 twice = Int128(2 * i + 1) * length.value;
            // Adding `count` before dividing by twice `count` rounds to nearest, with halves going
            // up. A length of 10 ticks in 4 parts has middles at 1.25, 3.75, 6.25 and 8.75, and
            // gives (10 + 4) / 8 = 1, then 4, 6 and 9.
            const Int128 offset = (twice + count) / (2 * count);
            moments.push_back(media::add(start, media::Time::make(int64_t(offset), length.timescale)));
        }
        return moments;
    }
    std::optional<media::Time> end =
        known ? std::optional<media::Time>(media::add(start, onTicks(span.duration, timescale))) : std::nullopt;
    // Limits `lastPictureEnd` to one call, however many moments lie past the end.
    bool endChecked = false;
    for (size_t i = 0; i < seconds.size(); ++i) {
        // At the limit, 9.0e9 seconds make 9.0e18 nanoseconds, just under the 64-bit maximum of
        // about 9.22e18.
        const double clamped = std::fmax(-farestSeconds, std::fmin(seconds[i], farestSeconds));
        const media::Time moment = onTicks(media::Time::makeWithSeconds(clamped, nanoseconds), timescale);
        const bool before = media::compare(moment, start) < 0;
        if (end && !endChecked && media::compare(moment, *end) >= 0) {
            endChecked = true;
            // The end can move later but not earlier. With a span ending at 10 s and a last
            // picture shown until 10.04 s, a moment at 10.02 s is accepted.
            if (const std::optional<media::Time> last = lastPictureEnd(); last && media::compare(*last, *end) > 0)
                end = onTicks(*last, timescale);
        }
        // Compared again because `end` may have moved. The range is half open: a moment equal to
        // the start passes, one equal to the end does not.
        const bool after = end && media::compare(moment, *end) >= 0;
        if (before || after)
            throw HelperError("moment " + texts[i] + " is outside the video, which runs from " + secondsText(start) +
                              (end ? " to " + secondsText(*end) + " s" : " s"));
        moments.push_back(moment);
    }
    return moments;
}

}  // namespace tavrino
