#include "app/entry_point.h"

#include <unistd.h>

#include <string>

// Placeholder entry point until the command line lands.
namespace tavrino {

int runHelper(int, char**) {
    const std::string line = "{\"helper\":\"tavrino-media\",\"platform\":\"Linux\",\"stream\":\"tavrino-media\\/1\",\"version\":1}\n";
    return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

}  // namespace tavrino
