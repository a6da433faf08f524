// The command line's image copy: the source copied into an image file (and its map) before
// any recovery reads it, with a progress line per pass. Ctrl-C and SIGTERM stop the copy at
// once: the map keeps every sector read, and the same command goes on from there.
#pragma once

#include <string>

namespace cli {

// Copies sourcePath into image (map beside it as image + ".map"); returns an exit code.
int CopyToImage(const std::string& sourcePath, const std::string& image, bool quiet);

}  // namespace cli
