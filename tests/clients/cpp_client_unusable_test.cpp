// The C++ client with a helper it cannot start or whose output it cannot use, and the
// example keeping what the helper carries over: every failure is a HelperError, and the
// helper is stopped and waited for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tavrino_media.hpp"

namespace tc = tavrino_media;
namespace fs = std::filesystem;

namespace {

// The path is fixed when the test is built. The fake helpers below are passed by their own path
// instead, so this one serves the fixtures, the environment test and the example.
const std::string helper = TAVRINO_BINARY;
// A good header line that the bad-header cases spoil by cutting or replacing a piece of text. They
// look for "width":64, and nv12 literally, so a change of spelling or spacing here makes find()
// return npos and the edit throw std::out_of_range.
const std::string header =
    R"({"stream":"tavrino-media/1","video":true,"width":64,"height":48,"format":"nv12","timescale":90000})";

// Empties the directory before use, so a script or .pid file from an earlier run cannot satisfy a
// check in this one. Each caller needs a name of its own, since a second call with the same name
// deletes the first one's files.
fs::path scratchDir(const std::string& name) {
    const fs::path dir = fs::path(TAVRINO_CLIENT_FIXTURES) / "out" / "cpp-unusable" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads the output to its end before asking for the failure, and puts the program's name in front
// of the reason. A broken tool therefore ends the test with an exception instead of passing on
// half an answer.
std::string runToEnd(const std::vector<std::string>& argv) {
    tc::Child child(argv, false, true);
    std::string out = child.readAllOut();
    if (auto error = child.failure()) throw std::runtime_error(argv[0] + ": " + error->what());
    return out;
}

// The fixtures the Python and Node tests share, made by their recipes.
std::string sharedFixture(const std::string& name) {
    ::setenv("TAVRINO_BINARY", helper.c_str(), 0);
    ::setenv("TAVRINO_CLIENT_FIXTURES", TAVRINO_CLIENT_FIXTURES, 0);
    // With -c, Python's sys.argv[0] is "-c" itself, so argv[1] is the directory to import from and
    // argv[2] the fixture's name. The overwrite flag of 0 in the setenv calls above keeps values
    // the caller has already exported.
    std::string path = runToEnd({TAVRINO_PYTHON, "-c",
                                 "import sys; sys.path.insert(0, sys.argv[1]); import fixtures; "
                                 "print(fixtures.fixture(sys.argv[2]))",
                                 TAVRINO_CLIENT_TESTS, name});
    while (!path.empty() && path.back() == '\n') path.pop_back();
    // The newline that print added has to be gone by now, or it would count as part of the file
    // name.
    return path;
}

// A shell script standing in for the helper: it notes its process id, writes its own
// line on stderr if given, runs `body`, then waits as a hung helper would.
std::string fakeHelper(const fs::path& dir, const std::string& name, const std::string& body,
                       const std::string& ownWords) {
    const std::string script = (dir / name).string();
    std::ofstream out(script);
    // $$ is the shell's own process id, and exec keeps that id, so the file names the right
    // process even after the script has become another program. Paths and words are put between
    // single quotes, so neither may contain one.
    out << "#!/bin/sh\necho $$ > '" << script << ".pid'\n";
    // The prefix belongs to the line on stderr but not to the words expected back: the tests
    // compare the error's message with ownWords alone.
    if (!ownWords.empty()) out << "echo 'tavrino-media: " << ownWords << "' >&2\n";
    // Without exec, sleep would be a child with another id, and stopping the noted process would
    // leave it running.
    out << body << "\nexec sleep 60\n";
    // Closing writes out the buffered text and gives up the write handle; Linux refuses to execute
    // a file that is still open for writing.
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// A missing or empty .pid file gives false, so a helper that did not get as far as its first line
// is not mistaken for one that was waited for.
bool reaped(const std::string& script) {
    std::ifstream in(script + ".pid");
    std::string pid;
    in >> pid;
    // A process that has been waited for is gone from /proc; a zombie stays.
    return !pid.empty() && !fs::exists("/proc/" + pid);
}

}  // namespace

TEST(CppClientUnusableHelper, AHelperThatCannotBeRunSaysWhichAndHowToNameAnother) {
    const fs::path dir = scratchDir("not-runnable");
    const std::string missing = (dir / "no-such-helper").string();
    const std::string notRunnable = (dir / "not-executable").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // permissions change.
    std::ofstream(notRunnable) << "#!/bin/sh\n";
    fs::permissions(notRunnable, fs::perms::owner_read | fs::perms::owner_write);
    // A real movie, so that the binary is the one thing wrong with the probe and decode calls.
    const std::string movie = sharedFixture("h264_aac.mp4");
    const nlohmann::json frames = {{"stream", "tavrino-media/1"}, {"width", 64}, {"height", 48}};
    // Each entry point of the client gets a callable of the same shape, so both bad paths run
    // through the same checks. The ProbeMany entry walks the range with an empty body, so a
    // failure counts whether making the range or stepping through it raises it.
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> calls = {
        {"version", [](const std::string& binary) { tc::version(binary); }},
        {"probe", [&](const std::string& binary) { tc::probe(binary, movie); }},
        {"ProbeMany", [&](const std::string& binary) { for (const auto& line : tc::ProbeMany(binary, {movie})) (void)line; }},
        {"Decoder", [&](const std::string& binary) { tc::Decoder(binary, movie); }},
        {"Encoder", [&](const std::string& binary) { tc::Encoder(binary, (dir / "x.mp4").string(), frames, {"--codec", "h264"}); }},
    };
    // The statuses follow the shell's convention: 127 for a command that is not found, 126 for one
    // that is found but cannot be executed.
    for (const auto& [binary, status] : std::vector<std::pair<std::string, int>>{{missing, 127}, {notRunnable, 126}}) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name + " " + binary);
            try {
                call(binary);
                ADD_FAILURE() << "no error";
            } catch (const tc::HelperError& error) {
                const std::string message = error.what();
                for (const std::string& words : {binary, std::string("binary"), std::string("TAVRINO_BINARY"), std::string("PATH")})
                    EXPECT_NE(std::string::npos, message.find(words)) << message;
                EXPECT_EQ(status, error.exitStatus());
            }
        }
    }
}

TEST(CppClientUnusableHelper, AnEmptyBinaryMeansTavrinoBinaryThenPath) {
    // Copied into a string at once, because the pointer from getenv may stop being valid when
    // setenv changes the variable.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH will name this one empty directory, so a tavrino-media installed on the machine cannot
    // be found by accident.
    const fs::path empty = scratchDir("empty-path");
    ::unsetenv("TAVRINO_BINARY");
    ::setenv("PATH", empty.c_str(), 1);
    try {
        tc::version("");
        ADD_FAILURE() << "no error";
    } catch (const tc::HelperError& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("tavrino-media (looked for on PATH)")) << error.what();
    }
    ::setenv("TAVRINO_BINARY", helper.c_str(), 1);
    // PATH still points at the empty directory here, so the helper can have been found through
    // TAVRINO_BINARY alone. PATH is put back afterwards because the environment is shared by the
    // whole test process.
    EXPECT_EQ("tavrino-media/1", tc::version("").at("stream"));
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(CppClientUnusableHelper, ABadStreamHeaderIsAHelperErrorAndTheHelperIsStopped) {
    const fs::path dir = scratchDir("bad-header");
    std::string noWidth = header;
    // 11 is the length of "width":64, with its quotes and comma, so what remains is still valid
    // JSON and the missing field is the single fault.
    noWidth.erase(noWidth.find("\"width\":64,"), 11);
    std::string unknownFormat = header;
    unknownFormat.replace(unknownFormat.find("nv12"), 4, "nv99");
    // The backslashes reach the shell's printf unchanged; it turns \n into a newline and \377 into
    // the byte 0xFF, which cannot occur in UTF-8. The endless case deletes the newlines from a
    // stream of zeros, so no line ever ends and the client has to stop at its own limit.
    const std::vector<std::array<std::string, 3>> cases = {
        {"not-json", R"(printf 'hello\n')", "is not JSON"},
        {"array", R"(printf '[1,2]\n')", "is not a JSON object"},
        {"no-width", "printf '%s\\n' '" + noWidth + "'", "no usable frame size"},
        {"unknown-format", "printf '%s\\n' '" + unknownFormat + "'", "unknown frame format nv99"},
        {"not-utf8", R"(printf '{"stream":"tavrino-media/1","x":"\377"}\n')", "not UTF-8"},
        {"endless", R"(exec tr -d '\n' < /dev/zero)", "longer than 65536 bytes"},
    };
    for (const auto& [name, body, description] : cases) {
        // Every case runs twice: a silent helper gets the client's description of the fault, while
        // one that wrote to stderr has its own words as the whole message.
        for (const std::string& ownWords : {std::string(), "own words of the helper on " + name}) {
            SCOPED_TRACE(name + (ownWords.empty() ? "" : ", with its words"));
            // The suffix gives the second run its own script and .pid file, so it is not judged by
            // the process id of the first.
            const std::string script = fakeHelper(dir, name + (ownWords.empty() ? "" : "-said"), body, ownWords);
            try {
                // The fake does not open the movie, so the name need not exist. The error has to
                // come out of the constructor, as nothing else is called on the decoder.
                tc::Decoder in(script, "any.mp4");
                ADD_FAILURE() << "no error";
            } catch (const tc::HelperError& error) {
                const std::string message = error.what();
                if (ownWords.empty())
                    EXPECT_NE(std::string::npos, message.find(description)) << message;
                else
                    EXPECT_EQ(ownWords, message);
            }
            // A constructor that throws gets no destructor call, so the helper must have been
            // stopped and waited for on the way out of the constructor. Left alone, the script
            // would sleep for a minute.
            EXPECT_TRUE(reaped(script));
        }
    }
}

TEST(CppClientUnusableHelper, ABadLineFromTheBatchProbeIsAHelperError) {
    const fs::path dir = scratchDir("bad-line");
    for (const std::string& ownWords : {std::string(), std::string("own words of the batch")}) {
        const std::string script = fakeHelper(dir, ownWords.empty() ? "array" : "array-said", R"(printf '[1]\n')", ownWords);
        try {
            // The line is valid JSON of the wrong kind, and it comes in answer to the first of two
            // paths. The exception destroys the range before the catch block is entered, so the
            // process can be checked after it.
            for (const auto& line : tc::ProbeMany(script, {"a.mp4", "b.mp4"})) (void)line;
            ADD_FAILURE() << "no error";
        } catch (const tc::HelperError& error) {
            EXPECT_EQ(ownWords.empty() ? "the helper's line for a path is not a JSON object: [1]" : ownWords,
                      std::string(error.what()));
        }
        EXPECT_TRUE(reaped(script));
    }
}

TEST(CppClientUnusableHelper, TheExampleKeepsBothSoundTracksAndTheOrientation) {
    const std::string source = sharedFixture("portrait_two_tracks.mp4");
    const std::string output = (scratchDir("example") / "inverted.mp4").string();
    // Standard output of the example must be the JSON report and nothing else, or parse throws.
    const nlohmann::json report = nlohmann::json::parse(runToEnd({TAVRINO_INVERT_EXAMPLE, helper, source, output}));
    EXPECT_EQ(2u, report.at("source").at("audio").size()) << report;
    const auto layout = [](const std::string& movie) {
        ::setenv("TAVRINO_CLIENT_FIXTURES", TAVRINO_CLIENT_FIXTURES, 0);
        return runToEnd({TAVRINO_PYTHON, "-c",
                         "import sys; sys.path.insert(0, sys.argv[1]); import fixtures; "
                         "print(fixtures.ffprobe_layout(sys.argv[2]))",
                         TAVRINO_CLIENT_TESTS, movie});
    };
    // The newline is the one print adds: runToEnd returns the output untouched, unlike
    // sharedFixture, which strips it.
    EXPECT_EQ("(2, -90)\n", layout(output));
}
