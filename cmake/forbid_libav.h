// Forced into every layer above the FFmpeg implementation (see src/CMakeLists.txt), so
// that a command, the stream code or the vocabulary cannot include a libav header: every
// such header reaches one of these names, and a poisoned name is a compile error. Only
// src/media/ffmpeg talks to the libraries.
#pragma GCC poison AVRational AVFrame AVPacket AVCodecContext AVFormatContext AVStream
#pragma GCC poison SwsContext SwrContext
