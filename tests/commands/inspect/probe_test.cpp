/*
 * Runs the probe command in-process against fake media services and checks the exact bytes it
 * sends to standard output, or that it sends none when it throws. The fixture installs a write
 * hook for each test, so output lands in one shared string that the tests read after the call. The
 * movie file on disk holds only dummy text, since the track data in the report comes from the fake
 * asset.
 */
#include "commands/inspect/probe.h"

#include <gtest/gtest.h>

#include "base/helper_error.h"
#include "base/system_calls.h"
#include "media/platform_error.h"
#include "support/fake_reading.h"
#include "support/temp_dir.h"

namespace tavrino {
namespace {

using media::fourCharCode;

// Standard output as the probe command writes it, collected in memory.
std::string& printed() {
    static std::string bytes;
    return bytes;
}

ssize_t collectWrite(int descriptor, const void* buffer, size_t count) {
    if (descriptor != 1) return ::write(descriptor, buffer, count);
    printed().append(static_cast<const char*>(buffer), count);
    return static_cast<ssize_t>(count);
}

class ProbeCommand : public ::testing::Test {
protected:
    ProbeCommand() {
        // The buffer is static and outlives each fixture, so text left by an earlier test would
        // otherwise show up here.
        printed().clear();
        test::writeFile(path, "anything");
    }

    // Must stay declared before path, whose initialiser calls dir.file() and needs a constructed
    // directory.
    test::TempDir dir;
    std::string path = dir.file("clip.mp4");
    test::FakeMediaServices services;
    ScopedSystemCalls capture{{::read, collectWrite}};
};

TEST_F(ProbeCommand, PrintsOneReportLineForTheFirstFile) {
    services.asset->properties.duration = media::Time::make(2, 1);
    services.asset->addAudioTrack(test::audioTrack(test::audioDescription(fourCharCode("aac "), 48000, 2)));
    services.asset->addTrack(media::MediaType::closedCaption);

    probe(Arguments{{path, dir.file("second.mp4")}, {}, {"no-video"}}, services);
    EXPECT_EQ(printed(),
              R"({"audio":{"channels":2,"codec":"aac","decodable":true,"sample_rate":48000},"audio_tracks":1,)"
              R"("duration":2,"readable":true,"subtitle_tracks":1,"video":null})"
              "\n");
    EXPECT_EQ(services.openedPaths, std::vector<std::string>{path});
}

TEST_F(ProbeCommand, NeedsAFile) {
    try {
        // The path appears only as the value of an option, which must not count as the file to
        // probe.
        probe(Arguments{{}, {{"format", path}}, {}}, services);
        FAIL() << "no error";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.description(), "probe needs a file");
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(ProbeCommand, PrintsNothingWhenInspectionFails) {
    services.asset->propertiesFailure = "broken";
    EXPECT_THROW(probe(Arguments{{path}, {}, {}}, services), media::PlatformError);
    EXPECT_THROW(probe(Arguments{{dir.file("missing.mp4")}, {}, {}}, services), HelperError);
    EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace tavrino
