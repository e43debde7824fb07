/*
 * Hands the arguments to `runHelper` and exits with its status.
 */
#include "cli/entry_point.h"

int main(int argc, char** argv) { return tavrino::runHelper(argc, argv); }
