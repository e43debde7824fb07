#include "media/ffmpeg/source_material.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "media/audio_codecs.h"
#include "media/ffmpeg/errors.h"
#include "media/ffmpeg/track_timing.h"
#include "media/platform_error.h"
#include "media/video_codecs.h"

namespace tavrino::media::ffmpeg {
namespace {

// Audio codecs each container takes as they are. MP4 refuses PCM and keeps FLAC
// experimental; QuickTime refuses Opus and FLAC. Anything else is left out.
constexpr std::array mp4Audio = {AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
                                 AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_OPUS,
                                 AV_CODEC_ID_ALAC};
constexpr std::array movAudio = {
    AV_CODEC_ID_AAC,       AV_CODEC_ID_AC3,       AV_CODEC_ID_EAC3,      AV_CODEC_ID_MP3,
    AV_CODEC_ID_MP2,       AV_CODEC_ID_ALAC,      AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE,
    AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE,
    AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE, AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE,
    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW};

// Tags the muxer writes for itself; a source's values would describe the source's file.
constexpr std::array<std::string_view, 4> containerOwnTags = {"major_brand", "minor_version",
                                                              "compatible_brands", "encoder"};
// Where phones put the place a movie was shot, as an ISO 6709 string: QuickTime's own key
// (an iPhone's) and the one MP4 readers look under (FFmpeg writes it as the 'loci' box).
constexpr const char* quickTimeLocationTag = "com.apple.quicktime.location.ISO6709";
constexpr const char* locationTag = "location";
// A track's own tags worth keeping: what a player shows for it.
constexpr std::array<const char*, 3> trackTags = {"language", "handler_name", "title"};
// Packets further than this past the span's end in file order end the search for
// more within it: no container interleaves its tracks that loosely.
constexpr double interleavingSlack = 30;
// How far before the frames' start reading begins when the source is sought: room for
// the sound's packet before the start and for a demuxer that lands a little late.
constexpr int64_t seekMargin = 3;

bool holds(FileType container, AVCodecID codec) {
    const auto has = [codec](const auto& list) {
        return std::find(list.begin(), list.end(), codec) != list.end();
    };
    if (container == FileType::mpeg4) return has(mp4Audio);
    if (container == FileType::quickTimeMovie) return has(movAudio);
    // Matroska's muxer knows what it holds.
    const AVOutputFormat* format = av_guess_format(container == FileType::webm ? "webm" : "matroska", nullptr, nullptr);
    return format != nullptr && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
}

// A probe output for one track: its index goes to a buffer in memory, dropped with it.
struct ProbeOutputDeleter {
    void operator()(AVFormatContext* context) const {
        if (context->pb) {
            uint8_t* bytes = nullptr;
            avio_close_dyn_buf(context->pb, &bytes);
            av_free(bytes);
            context->pb = nullptr;
        }
        avformat_free_context(context);
    }
};
using ProbeOutput = std::unique_ptr<AVFormatContext, ProbeOutputDeleter>;

// Codecs an MP4 or QuickTime index describes from the set-up record alone, checking it:
// Opus's head. (AC-3 and others are described from their first packet instead.)
constexpr std::array describedByTheirRecord = {AV_CODEC_ID_OPUS};

// A damaged source can carry such a record cut short or wrong. The writer only finds
// out when it writes the index, and then the whole movie fails: with its fragments,
// before the first one. So the description is written once, into memory, before the
// track is copied; a track it fails for is made again from its samples, or left out.
bool indexCanDescribe(const AVCodecParameters& parameters, FileType container) {
    if (std::find(describedByTheirRecord.begin(), describedByTheirRecord.end(), parameters.codec_id) ==
        describedByTheirRecord.end())
        return true;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, container == FileType::quickTimeMovie ? "mov" : "mp4",
                                       nullptr) < 0 ||
        !raw)
        return false;
    const ProbeOutput output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, &parameters) < 0) return false;
    stream->codecpar->codec_tag = 0;
    stream->time_base = AVRational{1, parameters.sample_rate > 0 ? parameters.sample_rate : 1000};
    if (avio_open_dyn_buf(&raw->pb) < 0) return false;
    Dictionary options;
    // The index with every track is written at once, as the first fragment would.
    options.set("movflags", "+empty_moov+frag_custom");
    clearLoggedError();
    return avformat_write_header(raw, options.slot()) >= 0;
}

bool isIsoFile(FileType container) { return container == FileType::mpeg4 || container == FileType::quickTimeMovie; }

// AAC as MPEG-TS carries it: each frame with its own ADTS header, and no set-up record.
bool isAdts(const AVCodecParameters& parameters) {
    return parameters.codec_id == AV_CODEC_ID_AAC && parameters.extradata_size == 0;
}

// The filter that takes the ADTS headers off, for a track with `parameters`.
BitstreamFilter adtsToBareFrames(const AVCodecParameters& parameters, AVRational timeBase) {
    const AVBitStreamFilter* kind = av_bsf_get_by_name("aac_adtstoasc");
    AVBSFContext* raw = nullptr;
    if (!kind || av_bsf_alloc(kind, &raw) < 0) throw PlatformError("cannot convert ADTS sound");
    BitstreamFilter filter(raw);
    if (avcodec_parameters_copy(filter->par_in, &parameters) < 0) throw PlatformError("cannot convert ADTS sound");
    filter->time_base_in = timeBase;
    if (av_bsf_init(filter.get()) < 0) throw PlatformError("cannot convert ADTS sound");
    return filter;
}

// The AAC set-up record (object type, rate index, channel layout), as the ADTS headers
// give it; the index needs it before the first frame is filtered. None for a layout the
// record cannot name by number.
std::optional<int> audioSpecificConfig(const AVCodecParameters& parameters) {
    static constexpr std::array<int, 13> rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                  22050, 16000, 12000, 11025, 8000,  7350};
    const auto rate = std::find(rates.begin(), rates.end(), parameters.sample_rate);
    const int channels = parameters.ch_layout.nb_channels;
    const int configuration = channels == 8 ? 7 : channels;
    if (rate == rates.end() || configuration < 1 || configuration > 7) return std::nullopt;
    const int objectType = parameters.profile >= 0 ? parameters.profile + 1 : 2;
    const auto index = static_cast<int>(rate - rates.begin());
    return objectType << 11 | index << 7 | configuration << 3;
}

bool setAudioSpecificConfig(AVCodecParameters& parameters) {
    const std::optional<int> config = audioSpecificConfig(parameters);
    if (!config) return false;
    const int record = *config;
    auto* bytes = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!bytes) return false;
    bytes[0] = static_cast<uint8_t>(record >> 8);
    bytes[1] = static_cast<uint8_t>(record & 0xff);
    av_freep(&parameters.extradata);
    parameters.extradata = bytes;
    parameters.extradata_size = 2;
    return true;
}

// The text subtitle format each container holds; others are made into it.
AVCodecID textSubtitlesOf(FileType container) {
    switch (container) {
        case FileType::matroska: return AV_CODEC_ID_SUBRIP;
        case FileType::webm: return AV_CODEC_ID_WEBVTT;
        case FileType::mpeg4:
        case FileType::quickTimeMovie: break;
    }
    return AV_CODEC_ID_MOV_TEXT;
}

// Sound whose samples come back exactly as they were coded: PCM of whole numbers, FLAC,
// ALAC and the other lossless codecs, up to the 24 bits the lossless encoders take.
// Made again, it stays lossless where the container has a lossless codec.
bool isLosslessSound(const AVCodecParameters& parameters) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    if (!descriptor || !(descriptor->props & AV_CODEC_PROP_LOSSLESS) || (descriptor->props & AV_CODEC_PROP_LOSSY))
        return false;
    const auto format = static_cast<AVSampleFormat>(parameters.format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const int depth = sampleDepth(parameters);
    return format != AV_SAMPLE_FMT_NONE && packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL &&
           depth >= 1 && depth <= 24;
}

// The codec a source's sound is made again in: lossless sound stays lossless where the
// container has a lossless codec; everything else becomes the container's own.
const AudioCodec& transcodingTarget(const AVCodecParameters& parameters, FileType container) {
    const AudioCodec* lossless = losslessAudioCodecFor(container);
    return lossless && isLosslessSound(parameters) ? *lossless : audioCodecFor(container);
}

bool isTextSubtitle(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

std::string tag(const AVDictionary* tags, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry ? entry->value : "";
}

void copyTrackTags(const AVDictionary* from, AVDictionary** to) {
    for (const char* key : trackTags)
        if (const AVDictionaryEntry* entry = av_dict_get(from, key, nullptr, 0))
            if (av_dict_set(to, key, entry->value, 0) < 0)
                throw PlatformError("cannot copy the track tags");
}

Time seconds(double value) { return Time::makeWithSeconds(value, 1000000); }

}  // namespace

SourceMaterial::SourceMaterial(const SourceRequest& request, FileType container)
    : movie_(MovieFile::probe(request.path)),
      pending_(allocatePacket()),
      converted_(allocatePacket()),
      part_(request.part) {
    if (!movie_.context) throw PlatformError(movie_.error.empty() ? "not a movie" : movie_.error);
    if (!pending_ || !converted_) throw PlatformError("cannot allocate a packet");
    demuxer_ = movie_.context.get();
    const AVFormatContext& context = *movie_.context;
    const unsigned streams = context.nb_streams;
    bool videoSeen = false;
    for (unsigned index = 0; index < streams; ++index) {
        const AVStream& stream = *context.streams[index];
        const AVCodecParameters& parameters = *stream.codecpar;
        const MediaType type = mediaTypeOf(stream);
        const std::string label = std::string(avcodec_get_name(parameters.codec_id));
        const std::string number = " track " + std::to_string(index);
        bool carried = false;
        if (type == MediaType::video && !videoSeen) {
            videoSeen = true;
            const TrackTiming timing = trackTiming(movie_, static_cast<int>(index));
            videoStart_ = timing.timeRange.start;
            videoEnd_ = add(timing.timeRange.start, timing.timeRange.duration);
            if (timing.nominalFrameRate > 0) frameSeconds_ = 1.0 / timing.nominalFrameRate;
        } else if (type == MediaType::audio && request.audio) {
            // A track the source never describes (a broadcast's sound with no frame that
            // decodes) would make the container refuse the whole header.
            if (parameters.sample_rate <= 0 || parameters.ch_layout.nb_channels <= 0) {
                carried_.leftOut.push_back(label + " audio" + number + " (its rate and channels are unknown)");
            } else if (holds(container, parameters.codec_id) &&
                       (!isIsoFile(container) || indexCanDescribe(parameters, container)) &&
                       (!isIsoFile(container) || !isAdts(parameters) || audioSpecificConfig(parameters))) {
                carried = true;
                carried_.audio.push_back({label, true, parameters.ch_layout.nb_channels,
                                          tag(stream.metadata, "language")});
                if (isIsoFile(container) && isAdts(parameters))
                    mappings_.emplace_back().filter = adtsToBareFrames(parameters, stream.time_base);
            } else {
                try {
                    auto transcoder = std::make_unique<AudioTranscoder>(
                        parameters, demuxer_->streams[index]->time_base, transcodingTarget(parameters, container));
                    carried = true;
                    carried_.audio.push_back({label, false,
                                              transcoder->encoder().ch_layout.nb_channels,
                                              tag(stream.metadata, "language")});
                    mappings_.emplace_back().transcoder = std::move(transcoder);
                } catch (const PlatformError& error) {
                    carried_.leftOut.push_back(label + " audio" + number + " (" +
                                               error.description() + ")");
                }
            }
        } else if (type == MediaType::subtitle) {
            // Matroska's writer takes mov_text in its list but cannot store it.
            const AVCodecID text = textSubtitlesOf(container);
            if (parameters.codec_id == text ||
                (!isIsoFile(container) && parameters.codec_id != AV_CODEC_ID_MOV_TEXT &&
                 holds(container, parameters.codec_id))) {
                carried = true;
                ++carried_.subtitles;
            } else if (isTextSubtitle(parameters.codec_id)) {
                try {
                    auto converter = std::make_unique<SubtitleConverter>(
                        parameters, demuxer_->streams[index]->time_base, text);
                    carried = true;
                    ++carried_.subtitles;
                    mappings_.emplace_back().converter = std::move(converter);
                } catch (const PlatformError& error) {
                    carried_.leftOut.push_back(label + " subtitle" + number + " (" +
                                               error.description() + ")");
                }
            } else {
                carried_.leftOut.push_back(label + " subtitle" + number + " (" +
                                           (isIsoFile(container) ? "pictures" : "a kind") + ", which " +
                                           std::string(media::containerName(container)) + " cannot hold)");
            }
        }
        if (!carried) {
            demuxer_->streams[index]->discard = AVDISCARD_ALL;
            continue;
        }
        // A track made again already has its mapping; a copied one gets it here.
        if (mappings_.empty() || mappings_.back().source >= 0) mappings_.emplace_back();
        Mapping& mapping = mappings_.back();
        mapping.source = static_cast<int>(index);
        const bool audio = type == MediaType::audio;
        if (audio) mapping.audio = static_cast<int>(carried_.audio.size()) - 1;
        mapping.name = label + (audio ? " audio" : " subtitle") + number;
    }
}

void SourceMaterial::addStreams(AVFormatContext& output, AVStream* video) {
    const AVFormatContext& context = *movie_.context;
    for (Mapping& mapping : mappings_) {
        const AVStream& source = *context.streams[mapping.source];
        AVStream* stream = avformat_new_stream(&output, nullptr);
        if (!stream) throw PlatformError("cannot add a track");
        const int status =
            mapping.transcoder
                ? avcodec_parameters_from_context(stream->codecpar, &mapping.transcoder->encoder())
            : mapping.converter
                ? avcodec_parameters_from_context(stream->codecpar, &mapping.converter->encoder())
                : avcodec_parameters_copy(stream->codecpar, source.codecpar);
        if (status < 0) raise("cannot add a track", status);
        // The muxer picks the tag its container uses for the codec.
        stream->codecpar->codec_tag = 0;
        if (mapping.filter && !setAudioSpecificConfig(*stream->codecpar))
            throw PlatformError("cannot describe the ADTS sound of track " + std::to_string(mapping.source));
        stream->time_base = mapping.transcoder ? mapping.transcoder->encoder().time_base
                                               : demuxer_->streams[mapping.source]->time_base;
        stream->disposition = source.disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED);
        copyTrackTags(source.metadata, &stream->metadata);
        mapping.output = stream->index;
    }
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(context.metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const std::string_view key = entry->key;
        if (std::find(containerOwnTags.begin(), containerOwnTags.end(), key) !=
            containerOwnTags.end())
            continue;
        if (av_dict_set(&output.metadata, entry->key, entry->value, 0) < 0)
            throw PlatformError("cannot copy the movie tags");
        ++carried_.tags;
    }
    // An MP4 keeps a QuickTime location only under QuickTime's key, which MP4 readers do
    // not look for; it is written under MP4's own as well.
    const AVDictionaryEntry* place = av_dict_get(context.metadata, quickTimeLocationTag, nullptr, 0);
    const bool mp4 = output.oformat && std::string_view(output.oformat->name) == "mp4";
    if (mp4 && place && !av_dict_get(output.metadata, locationTag, nullptr, 0) &&
        av_dict_set(&output.metadata, locationTag, place->value, 0) < 0)
        throw PlatformError("cannot copy the movie tags");
    if (video) {
        for (unsigned index = 0; index < context.nb_streams; ++index) {
            if (mediaTypeOf(*context.streams[index]) != MediaType::video) continue;
            copyTrackTags(context.streams[index]->metadata, &video->metadata);
            break;
        }
    }
}

void SourceMaterial::setStart(Time start) {
    start_ = start;
    // A cue shown across the start may have begun long before it, so a source with
    // subtitles is read from its beginning; sound needs only the packet before the start
    // (AAC's priming), well within the margin.
    const bool soundOnly = std::all_of(mappings_.begin(), mappings_.end(),
                                       [](const Mapping& mapping) { return mapping.audio >= 0; });
    if (mappings_.empty() || !soundOnly || !start.isNumeric()) return;
    // A start too far out to be put in the demuxer's units is not sought to: the source
    // is read from its beginning, which is always right, only slower.
    int64_t target = 0;
    if (__builtin_sub_overflow(av_rescale(start.value, AV_TIME_BASE, start.timescale), seekMargin * AV_TIME_BASE,
                               &target))
        return;
    const int64_t first = demuxer_->start_time != AV_NOPTS_VALUE ? demuxer_->start_time : 0;
    if (target <= first) return;
    // Where the demuxer cannot seek, it reads from where it is: the start.
    clearLoggedError();
    static_cast<void>(avformat_seek_file(demuxer_, -1, INT64_MIN, target, target, 0));
}

const char* SourceMaterial::muxerFlags() const {
    // Without it the container keeps only the few tags it has boxes for, and drops the
    // rest (a location, a camera's make and model).
    return carried_.tags > 0 ? "+use_metadata_tags" : "";
}

SourceMaterial::Mapping* SourceMaterial::mappingOf(int source) {
    for (Mapping& mapping : mappings_)
        if (mapping.source == source) return &mapping;
    return nullptr;
}

bool SourceMaterial::readPending() {
    if (havePending_) return true;
    while (!ended_) {
        av_packet_unref(pending_.get());
        clearLoggedError();
        const int status = av_read_frame(demuxer_, pending_.get());
        if (status == AVERROR_EOF) {
            ended_ = true;
            break;
        }
        // A damaged stretch of the source costs its own packets, not the movie.
        if (status < 0) {
            if (status == AVERROR(ENOMEM)) raise("cannot read the source", status);
            if (avio_feof(demuxer_->pb)) ended_ = true;
            continue;
        }
        if (mappingOf(pending_->stream_index)) {
            havePending_ = true;
            return true;
        }
    }
    return false;
}

void SourceMaterial::writePending(const PacketWriter& write, std::optional<Time> end, bool soundPastEnd) {
    havePending_ = false;
    AVPacket& packet = *pending_;
    Mapping& mapping = *mappingOf(packet.stream_index);
    const AVRational timeBase = demuxer_->streams[packet.stream_index]->time_base;
    const int64_t startTicks = streamTicks(start_, timeBase);
    const int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (shown == AV_NOPTS_VALUE) return;
    // A time that lies too far from the frames' start for 64 bits (a hostile source, or
    // frames timed at the ends of the range) cannot be placed on the movie's timeline.
    const auto shift = [&](int64_t& ticks) {
        return ticks == AV_NOPTS_VALUE || !__builtin_sub_overflow(ticks, startTicks, &ticks);
    };
    // A damaged source may repeat a packet or step back in time; the movie takes only
    // packets whose decoding times advance, so such a packet is dropped rather than
    // failing the whole movie.
    const auto deliver = [&](AVPacket& written) {
        const int64_t dts = written.dts;
        if (dts != AV_NOPTS_VALUE) {
            const bool subtitle = mapping.audio < 0;
            if (mapping.lastDts != AV_NOPTS_VALUE &&
                (dts < mapping.lastDts || (dts == mapping.lastDts && !subtitle))) {
                av_packet_unref(&written);
                return;
            }
            if (written.pts != AV_NOPTS_VALUE && written.pts < dts) {
                av_packet_unref(&written);
                return;
            }
        }
        if (!cutsAsPart(mapping)) {
            if (emit(mapping, written, timeBase, write) && dts != AV_NOPTS_VALUE) mapping.lastDts = dts;
            return;
        }
        if (dts != AV_NOPTS_VALUE) mapping.lastDts = dts;
        // A part's packet waits for the next one: only at the span's end is it known
        // whether it is the one still sounding there, which is not the part's.
        if (!mapping.last && !(mapping.last = allocatePacket())) throw PlatformError("cannot allocate a packet");
        if (mapping.holding) emit(mapping, *mapping.last, timeBase, write);
        av_packet_unref(mapping.last.get());
        av_packet_move_ref(mapping.last.get(), &written);
        mapping.holding = true;
    };
    const auto send = [&](AVPacket& out) {
        if (!shift(out.pts) || !shift(out.dts)) return;
        out.pos = -1;
        out.stream_index = packet.stream_index;
        if (mapping.transcoder) {
            mapping.transcoder->add(out, encodedWriter(mapping, write));
            return;
        }
        if (mapping.filter) {
            // Each ADTS frame becomes a bare AAC frame.
            if (av_bsf_send_packet(mapping.filter.get(), &out) < 0) {
                av_packet_unref(&out);
                return;
            }
            while (av_bsf_receive_packet(mapping.filter.get(), converted_.get()) >= 0) deliver(*converted_);
            return;
        }
        if (mapping.converter) {
            if (!mapping.converter->convert(out, *converted_)) return;
            deliver(*converted_);
            return;
        }
        deliver(out);
    };
    // A packet ending at or before the start is not shown; one that overlaps it is kept,
    // so the sound is cut within one of its frames. In a part after the first, the
    // packet before is the part before's: it goes there, not here.
    const bool keepsPreroll = !cutsAsPart(mapping) || startsWithVideo(start_);
    const bool before =
        packet.duration > 0 ? shown + packet.duration <= startTicks : shown < startTicks;
    if (before) {
        if (!mapping.started && keepsPreroll) {
            if (!mapping.preroll && !(mapping.preroll = allocatePacket()))
                throw PlatformError("cannot allocate a packet");
            av_packet_unref(mapping.preroll.get());
            av_packet_move_ref(mapping.preroll.get(), &packet);
        }
        return;
    }
    // Past the frames' end only the sound of a track already under way goes on, when the
    // frames end with the source's video; a track that would begin there (another
    // programme's, hours away) has nothing within the span.
    if (end && shown >= streamTicks(*end, timeBase) &&
        !(soundPastEnd && mapping.started && mapping.audio >= 0))
        return;
    if (!mapping.started) {
        mapping.started = true;
        const bool audio =
            demuxer_->streams[packet.stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        // A track encoded again starts with the span; only copied packets need the one before.
        if (audio && !mapping.transcoder && mapping.preroll && mapping.preroll->size > 0)
            send(*mapping.preroll);
        mapping.preroll.reset();
    }
    send(packet);
}

bool SourceMaterial::emit(Mapping& mapping, AVPacket& packet, AVRational timeBase, const PacketWriter& write) {
    clearLoggedError();
    if (const int status = write(packet, timeBase, mapping.output); status < 0) {
        // A packet the movie cannot take (a damaged frame whose header the container
        // must read) is dropped, not the movie.
        if (!refusesThePacket(status)) raise("cannot write to the movie", status);
        mapping.refused = errorText(status);
        return false;
    }
    ++mapping.written;
    return true;
}

bool SourceMaterial::cutsAsPart(const Mapping& mapping) const {
    return part_ && mapping.audio >= 0 && !mapping.transcoder;
}

void SourceMaterial::writeUntil(Time until, const PacketWriter& write) {
    if (!until.isNumeric()) return;
    while (readPending()) {
        const AVPacket& packet = *pending_;
        const int64_t order = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        const Time time = streamTime(order, demuxer_->streams[packet.stream_index]->time_base);
        if (time.isNumeric() && compare(time, until) >= 0) return;
        writePending(write, std::nullopt, false);
    }
}

PacketSink SourceMaterial::encodedWriter(Mapping& mapping, const PacketWriter& write) {
    return [&mapping, &write](AVPacket& packet) {
        clearLoggedError();
        if (const int status =
                write(packet, mapping.transcoder->encoder().time_base, mapping.output);
            status < 0) {
            if (!refusesThePacket(status)) raise("cannot write to the movie", status);
            mapping.refused = errorText(status);
            return;
        }
        ++mapping.written;
    };
}

void SourceMaterial::accountForEmptyTracks() {
    // From the last, so that the audio places of earlier tracks stay valid.
    for (auto mapping = mappings_.rbegin(); mapping != mappings_.rend(); ++mapping) {
        if (mapping->written > 0) continue;
        if (mapping->audio >= 0)
            carried_.audio.erase(carried_.audio.begin() + mapping->audio);
        else
            --carried_.subtitles;
    }
    for (const Mapping& mapping : mappings_)
        if (mapping.written == 0)
            carried_.leftOut.push_back(mapping.name + (mapping.refused.empty()
                                                           ? " (nothing within the frames' span)"
                                                           : " (the movie refused its packets: " + mapping.refused + ")"));
}

double SourceMaterial::halfAFrame() const { return frameSeconds_ > 0 ? frameSeconds_ / 2 : 0.02; }

bool SourceMaterial::startsWithVideo(Time start) const {
    if (!videoStart_.isNumeric() || !start.isNumeric()) return true;
    return start.seconds() <= videoStart_.seconds() + halfAFrame();
}

bool SourceMaterial::reachesVideoEnd(Time end) const {
    if (!videoEnd_.isNumeric() || !end.isNumeric()) return true;
    return end.seconds() >= videoEnd_.seconds() - halfAFrame();
}

void SourceMaterial::finish(Time end, AVFormatContext& output, const PacketWriter& write) {
    const bool soundPastEnd = reachesVideoEnd(end);
    const std::optional<Time> bound = end.isNumeric() ? std::optional<Time>(end) : std::nullopt;
    const Time stop = bound && !soundPastEnd ? add(*bound, seconds(interleavingSlack)) : Time::invalid();
    while (readPending()) {
        if (stop.isNumeric()) {
            const AVPacket& packet = *pending_;
            const int64_t order = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
            const Time time = streamTime(order, demuxer_->streams[packet.stream_index]->time_base);
            if (time.isNumeric() && compare(time, stop) >= 0) break;
        }
        writePending(write, bound, soundPastEnd);
    }
    // The packet still sounding when a part's frames end belongs to the next part, unless
    // the frames end with the source's video.
    for (Mapping& mapping : mappings_) {
        if (!mapping.holding) continue;
        mapping.holding = false;
        AVPacket& last = *mapping.last;
        const AVRational timeBase = demuxer_->streams[mapping.source]->time_base;
        int64_t span = 0;
        int64_t ends = 0;
        if (bound && !soundPastEnd && last.pts != AV_NOPTS_VALUE && last.duration > 0 &&
            !__builtin_sub_overflow(streamTicks(*bound, timeBase), streamTicks(start_, timeBase), &span) &&
            !__builtin_add_overflow(last.pts, last.duration, &ends) && last.pts < span && ends > span)
            continue;
        emit(mapping, last, timeBase, write);
    }
    for (Mapping& mapping : mappings_)
        if (mapping.transcoder) mapping.transcoder->flush(encodedWriter(mapping, write));
    accountForEmptyTracks();

    // Chapters on the movie's timeline, cut to the span.
    const AVFormatContext& context = *movie_.context;
    for (unsigned index = 0; index < context.nb_chapters; ++index) {
        const AVChapter& chapter = *context.chapters[index];
        const int64_t startTicks =
            streamTicks(start_, chapter.time_base);
        // A chapter that cannot be placed against the first frame's time is left out.
        int64_t from = 0;
        int64_t to = 0;
        if (startTicks == AV_NOPTS_VALUE || __builtin_sub_overflow(chapter.start, startTicks, &from) ||
            __builtin_sub_overflow(chapter.end, startTicks, &to))
            continue;
        if (bound) {
            const int64_t boundTicks = streamTicks(*bound, chapter.time_base);
            int64_t limit = 0;
            if (boundTicks != AV_NOPTS_VALUE && !__builtin_sub_overflow(boundTicks, startTicks, &limit))
                to = std::min(to, limit);
        }
        from = std::max<int64_t>(from, 0);
        if (to <= from) continue;
        // The context frees its chapters with their tags; a chapter belongs to it from
        // the moment it is in the list.
        auto** grown = static_cast<AVChapter**>(
            av_realloc_array(output.chapters, output.nb_chapters + 1, sizeof(*output.chapters)));
        if (!grown) throw PlatformError("cannot add a chapter");
        output.chapters = grown;
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!copy) throw PlatformError("cannot add a chapter");
        output.chapters[output.nb_chapters++] = copy;
        copy->id = static_cast<int64_t>(output.nb_chapters);
        copy->time_base = chapter.time_base;
        copy->start = from;
        copy->end = to;
        if (av_dict_copy(&copy->metadata, chapter.metadata, 0) < 0)
            throw PlatformError("cannot add a chapter");
        ++carried_.chapters;
    }
}

}  // namespace tavrino::media::ffmpeg
