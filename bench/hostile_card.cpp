// Writes one hostile card (see tests/common/hostile_cards.h) for bench/hostile.sh:
//   hostile_card KIND SIZE_MIB PATH      hostile_card --list
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/hostile_cards.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const hostile::Kind& k : hostile::Kinds()) std::printf("%s\t%s\n", k.name, k.what);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: hostile_card KIND SIZE_MIB PATH | --list\n");
    return 2;
  }
  // SIZE_MIB is turned into bytes by the shift: 3 gives 3 << 20 = 3145728.
  const size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
  const hostile::Bytes card = hostile::CardWithSamples(argv[1], size);
  // An empty one-byte card marks an unknown kind. The fixed size of 1 keeps the test independent
  // of SIZE_MIB.
  if (hostile::Card(argv[1], 1).empty()) {
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
  }
  FILE* f = std::fopen(argv[3], "wb");
  // stdio buffers the data, so a full disk may show only when fclose flushes it; its result counts
  // as part of the write.
  if (!f || std::fwrite(card.data(), 1, card.size(), f) != card.size() || std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
