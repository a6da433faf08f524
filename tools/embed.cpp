// Turns a file into a C++ byte array, so that resources travel inside the binaries.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the whole input into memory, then writes a header with the declarations and a source file
// with the definitions.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: embed SYMBOL INPUT OUT.cpp OUT.h\n");
    return 2;
  }
  const std::string sym = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::FILE* c = std::fopen(argv[3], "w");
  std::FILE* h = std::fopen(argv[4], "w");
  if (!c || !h) return 1;
  std::fprintf(h, "#pragma once\nextern const unsigned char %s[];\nextern const unsigned long %s_size;\n", sym.c_str(),
               sym.c_str());
  // The source repeats the extern declarations because a const object in C++ is otherwise local to
  // its file and the linker would not find it.
  std::fprintf(c, "extern const unsigned char %s[];\nextern const unsigned long %s_size;\n", sym.c_str(), sym.c_str());
  std::fprintf(c, "const unsigned char %s[] = {", sym.c_str());
  for (size_t i = 0; i < data.size(); ++i) std::fprintf(c, "%s%u,", i % 24 ? "" : "\n", data[i]);
  // The closing 0 keeps the array valid for an empty input and is not counted: bytes 65 and 66
  // give {65,66,0} and a size of 2.
  std::fprintf(c, "0};\nconst unsigned long %s_size = %zu;\n", sym.c_str(), data.size());
  return (std::fclose(c) == 0 && std::fclose(h) == 0) ? 0 : 1;
}
