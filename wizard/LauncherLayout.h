// The launcher's geometry and our own link placeholders, shared by the artwork tool that
// draws the pictures and the tests that hold the form description to them.
#pragma once

namespace launcher {

struct Area {
  int left, top, right, bottom;  // right and bottom exclusive
};

constexpr int kBarWidth = 625, kBarHeight = 24;
constexpr int kCoverWidth = 625, kCoverHeight = 413;
constexpr int kBandWidth = 625, kBandHeight = 156;
// The programs band covers the cover's rows from here to the bottom.
constexpr int kBandTop = 257;

// TopMap: back, photo, programs, exit.
constexpr Area kTopAreas[4] = {{0, 0, 41, 24}, {41, 0, 253, 24}, {253, 0, 391, 24}, {575, 0, 625, 24}};
// CoverMap: the maker's name, and the corner box for photography businesses.
constexpr Area kMakerArea = {17, 162, 595, 214};
constexpr Area kBusinessArea = {409, 307, 625, 368};

constexpr const char* kMakerHost = "www.kelvane.example";
constexpr const char* kMakerSite = "https://www.kelvane.example/";
constexpr const char* kBusinessPage = "https://www.kelvane.example/business/";

// ProgramsMap: the four product tiles of the programs band, in map coordinates.
struct Product {
  const char* name;
  const char* blurb;
  const char* hint;
  const char* link;
  Area area;
};
constexpr Product kProducts[4] = {
    {"Picture Sorter",
     "Sorts a folder of photos by date and camera.",
     "Picture Sorter: put your photos in order",
     "https://www.kelvane.example/sorter/",
     {12, 293, 157, 405}},
    {"Card Check",
     "Tests a memory card for bad sectors before a trip.",
     "Card Check: test a card before you trust it",
     "https://www.kelvane.example/cardcheck/",
     {164, 293, 309, 405}},
    {"Slide Maker",
     "Turns an album into a slide show with music.",
     "Slide Maker: share an album as a slide show",
     "https://www.kelvane.example/slides/",
     {316, 293, 461, 405}},
    {"Photo Backup",
     "Copies new photos to a second disk as you work.",
     "Photo Backup: never lose a photo again",
     "https://www.kelvane.example/backup/",
     {468, 293, 613, 405}},
};

}  // namespace launcher
