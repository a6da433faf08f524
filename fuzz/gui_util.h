// The Qt side of the fuzz targets that need a running application (fonts, widgets).
#pragma once

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_util.h"

namespace fuzzutil {

// An offscreen application for the whole fuzzing run.
inline void StartApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// A file of the source tree, for seeds made of the project's own documents and forms.
inline Bytes SourceFile(const std::string& relative) {
  std::ifstream in(std::string(SNW_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return Text(s.str());
}

}  // namespace fuzzutil
