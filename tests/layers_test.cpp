// The layers of the tree use only the layers below them: every #include of a production
// file is checked against the layer table, so a header of a higher layer, a Qt header in a
// layer built without Qt, or a path that climbs out of its folder fails here even where the
// include directories of the build would let it through (a header included by a header).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LayerRule {
  std::set<std::string> uses;  // layers whose headers it may include, its own among them
  bool qt;                     // whether it may include Qt headers
};

// "supportgui" is the GUI half of support (support/gui/); "formats" the format rules
// (engine/formats/), pure functions over bytes that use nothing else; "embedded" the
// generated resource headers, which every layer may include.
const std::map<std::string, LayerRule>& Rules() {
  static const std::map<std::string, LayerRule> rules = {
      {"platform", {{"platform"}, false}},
      {"diskservice", {{"diskservice", "platform"}, false}},
      {"filesystem", {{"filesystem", "platform"}, false}},
      {"formats", {{"formats"}, false}},
      {"engine", {{"engine", "formats", "filesystem", "platform"}, false}},
      {"support", {{"support", "platform"}, false}},
      {"supportgui", {{"supportgui", "support", "platform"}, true}},
      {"controls", {{"controls", "supportgui", "support", "platform"}, true}},
      {"skin", {{"skin", "supportgui", "support", "platform"}, true}},
      {"wizard",
       {{"wizard", "controls", "skin", "supportgui", "support", "engine", "formats", "diskservice", "platform"}, true}},
      {"cli", {{"cli", "engine", "formats", "support", "diskservice", "platform"}, false}},
  };
  return rules;
}

// The layer of a path relative to the source root ("support/gui/forms/Form.h" -> supportgui),
// or "" for a file of no layer.
std::string LayerOf(const std::string& path) {
  if (path.rfind("support/gui/", 0) == 0) return "supportgui";
  if (path.rfind("engine/formats/", 0) == 0) return "formats";
  const std::string top = path.substr(0, path.find('/'));
  return Rules().count(top) ? top : "";
}

// What is wrong with the includes of one file of the layer, one line a fault.
std::vector<std::string> Violations(const std::string& layer, const std::string& text) {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  static const std::regex angled(R"(^\s*#\s*include\s*<(Q[A-Za-z]*)[>/])");
  const LayerRule& rule = Rules().at(layer);
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::smatch match;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (std::regex_search(line, match, angled)) {
      if (!rule.qt) out.push_back(where + "Qt header <" + match[1].str() + "> in a layer built without Qt");
      continue;
    }
    if (!std::regex_search(line, match, quoted)) continue;
    const std::string header = match[1].str();
    if (header.find("..") != std::string::npos) {
      out.push_back(where + "\"" + header + "\" climbs out of its folder");
      continue;
    }
    if (header.find('/') == std::string::npos || header.rfind("embedded/", 0) == 0) continue;
    const std::string target = LayerOf(header);
    if (target.empty()) {
      out.push_back(where + "\"" + header + "\" is in no layer");
    } else if (!rule.uses.count(target)) {
      out.push_back(where + "\"" + header + "\" is a header of " + target + ", which " + layer + " may not use");
    }
  }
  return out;
}

TEST(Layers, TheCheckFindsEachKindOfFault) {
  struct Case {
    const char* layer;
    const char* text;
    size_t faults;
  };
  const Case cases[] = {
      {"engine", "#include \"engine/DriveReader.h\"\n#include \"platform/Stream.h\"\n#include <vector>\n", 0},
      {"engine", "#include \"support/Strings.h\"\n", 1},
      {"platform", "  #  include \"engine/Recovery.h\"  // indented\n", 1},
      {"support", "#include \"support/gui/forms/Form.h\"\n", 1},
      {"support", "#include <QString>\n", 1},
      {"supportgui", "#include <QWidget>\n#include \"support/StoredStream.h\"\n#include \"embedded/x.h\"\n", 0},
      {"supportgui", "#include \"controls/DrivePicker.h\"\n", 1},
      {"controls", "#include \"skin/Skin.h\"\n", 1},
      {"skin", "#include \"controls/FileList.h\"\n#include \"wizard/Launcher.h\"\n", 2},
      {"cli", "#include \"support/gui/Cursors.h\"\n#include <QApplication>\n", 2},
      {"cli", "#include \"cli/ConsoleHost.h\"\n#include \"engine/Recovery.h\"\n", 0},
      {"wizard", "#include \"../tests/common/test_util.h\"\n#include \"tests/common/test_util.h\"\n", 2},
      {"wizard", "#include \"cli/ConsoleHost.h\"\n", 1},
      {"engine", "// #include \"support/Strings.h\" in a comment is no include\n", 0},
      {"formats", "#include \"engine/formats/Rule.h\"\n#include <vector>\n", 0},
      {"formats", "#include \"engine/SearchBuffer.h\"\n#include \"platform/Messages.h\"\n", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Violations(c.layer, c.text).size(), c.faults) << c.layer << ": " << c.text;
  EXPECT_EQ(LayerOf("support/gui/forms/Form.cpp"), "supportgui");
  EXPECT_EQ(LayerOf("support/Strings.h"), "support");
  EXPECT_EQ(LayerOf("engine/formats/Tiff.cpp"), "formats");
  EXPECT_EQ(LayerOf("tests/common/test_util.h"), "");
}

TEST(Layers, NoProductionFileIncludesAHigherLayer) {
  const char* root = std::getenv("SNW_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "SNW_SOURCE_DIR is not set";
  size_t checked = 0;
  for (const char* top : {"platform", "diskservice", "filesystem", "engine", "support", "controls", "skin", "wizard", "cli"}) {
    const fs::path folder = fs::path(root) / top;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const std::string& fault : Violations(LayerOf(relative), text.str()))
        ADD_FAILURE() << relative << " " << fault;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50u) << "the source tree was not found where SNW_SOURCE_DIR points";
}

}  // namespace
