// Every file a run makes, cuts or removes goes through engine/TargetFolder: no other file
// of the engine or the command-line tool opens, writes, cuts, renames or removes a file by
// its path, which a link put into the target folder could lead elsewhere.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(TargetPaths, OnlyTheTargetFolderUnitTouchesFilesByPath) {
  const char* root = std::getenv("SNW_SOURCE_DIR");
  ASSERT_TRUE(root) << "SNW_SOURCE_DIR is not set";
  const std::set<std::string> exempt = {
      "engine/TargetFolder.cpp",  // the one way in
      // The image copy of a failing card writes FILE and FILE.map where the user named them,
      // outside any run's target folder; its own checks guard those paths.
      "engine/Imaging.cpp", "engine/RescueMap.cpp", "cli/ImageCopy.cpp"};
  // A call by path: open, fopen, a file stream, and the path forms of remove, rename and
  // truncate (their *at forms and those on descriptors are not matched).
  const std::regex byPath(
      R"((^|[^A-Za-z0-9_])(open|fopen|unlink|rename|remove|truncate|rmdir)\s*\()"
      R"(|std::ofstream|std::fstream|filesystem::(remove|remove_all|resize_file|rename|copy_file)\b)");
  int files = 0;
  for (const char* folder : {"engine", "cli"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / folder)) {
      const std::string ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string name = fs::relative(e.path(), root).string();
      ++files;
      if (exempt.count(name)) continue;
      std::ifstream in(e.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        const size_t comment = line.find("//");
        const std::string code = line.substr(0, comment);
        EXPECT_FALSE(std::regex_search(code, byPath)) << name << ":" << n << ": " << line;
      }
    }
  }
  EXPECT_GT(files, 20);
}

}  // namespace
