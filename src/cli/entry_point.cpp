#include "cli/entry_point.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/helper_error.h"
#include "base/huge_page_heap.h"
#include "base/json.h"
#include "cli/constants.h"
#include "commands/decode/decode_command.h"
#include "commands/encode/encode_command.h"
#include "commands/inspect/probe.h"
#include "media/media_services.h"
#include "media/platform_error.h"
#include "media/platform_name.h"
#include "stream/stream_tag.h"

namespace tavrino {
namespace {

/// Writes the one error line to standard error. It must not fail in turn, so it uses
/// the plain system call and gives up quietly when standard error is gone.
void reportFailure(const std::string& description) noexcept {
    try {
        std::string line = std::string(helperName) + ": ";
        // The reader of standard error takes one line per failure; a line feed inside a
        // message (a path may hold one) must not start a second.
        for (char c : description) {
            if (c == '\n') {
                line += "\\n";
            } else if (c == '\r') {
                line += "\\r";
            } else {
                line += c;
            }
        }
        line += '\n';
        size_t done = 0;
        while (done < line.size()) {
            ssize_t written = ::write(2, line.data() + done, line.size() - done);
            if (written >= 0) {
                done += static_cast<size_t>(written);
            } else if (errno != EINTR) {
                return;
            }
        }
    } catch (...) {
        // Out of memory while building the line: nothing more can be said.
    }
}

void printVersion() {
    printJSON(Json{
        {"helper", std::string(helperName)},
        {"version", helperVersion},
        {"platform", std::string(media::platformName)},
        {"stream", std::string(streamTag)},
    });
}

void run(int argc, char** argv) {
    buildConstants();
    // argv[0] is the program's own path, which the helper never uses.
    if (argc < 2) throw HelperError(std::string(usageText));
    const std::string name = argv[1];
    // The options are checked before the name so that a malformed list is reported
    // the same way whatever the command.
    const Arguments arguments = Arguments::parse(std::vector<std::string>(argv + 2, argv + argc));
    // Probing and decoding fault in much fresh memory at once and gain from huge pages;
    // encoding measured no faster with them and larger by the encoders' part-used pages.
    if (name == "version") {
        printVersion();
    } else if (name == "probe") {
        // A batch probes on several threads, which the heap's single arena would make
        // queue for it; each file touches little memory, and 1,000 small files measured
        // no faster with huge pages.
        if (!arguments.hasFlag("each")) reserveHugePageHeap();
        probe(arguments, media::systemMediaServices());
    } else if (name == "decode") {
        reserveHugePageHeap();
        decode(arguments, media::systemMediaServices());
    } else if (name == "encode") {
        encode(arguments, media::systemMediaServices());
    } else {
        throw HelperError("unknown command " + name);
    }
}

}  // namespace

int runHelper(int argc, char** argv) {
    try {
        run(argc, argv);
        return 0;
    } catch (const HelperError& error) {
        reportFailure(error.description());
    } catch (const media::PlatformError& error) {
        reportFailure(error.description());
    } catch (const nlohmann::json::exception& error) {
        reportFailure(error.what());
    } catch (const std::bad_alloc&) {
        reportFailure("out of memory");
    } catch (const std::exception& error) {
        reportFailure(error.what());
    } catch (...) {
        reportFailure("unknown error");
    }
    return 1;
}

}  // namespace tavrino
