#pragma once

namespace tavrino {

/// The whole life of the process: builds the constants, parses the arguments, runs one
/// subcommand and turns every failure into one stderr line. Returns the exit status.
int runHelper(int argc, char** argv);

}  // namespace tavrino
