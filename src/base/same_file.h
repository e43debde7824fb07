#pragma once

#include <string>

namespace tavrino {

/// Raises HelperError "cannot write <output>: it is the same file as the input <input>"
/// when both paths name one file (the same device and inode, after following links),
/// so that an output is never opened over what is still being read. Paths that do not
/// exist, or cannot be examined, are not the same file; whatever is wrong with them is
/// reported where they are opened.
void refuseOverwritingInput(const std::string& output, const std::string& input);

}  // namespace tavrino
