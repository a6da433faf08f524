// What a recovered file says of itself: its capture time (Exif DateTimeOriginal in a JPEG,
// TIFF or TIFF-based raw file; the movie header's creation time in ISO media) and its pixel
// size, read from the file as written. Used to sort and name the results and to skip small
// images; works on any kind, and answers nothing for a kind it does not know.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct PhotoInfo {
  int32_t Width = 0, Height = 0;  // 0: not known
  std::string CaptureTime;        // "YYYY-MM-DDThh:mm:ss", empty when there is none
};

// From the file at path (a regular file, not through a link), or from a descriptor open
// for reading.
PhotoInfo ReadPhotoInfo(const std::string& path);
PhotoInfo ReadPhotoInfo(int fd);

// An Exif date ("YYYY:MM:DD hh:mm:ss") as "YYYY-MM-DDThh:mm:ss"; empty when it is no
// valid date (cameras write zeros or blanks when they were never set).
std::string ExifDateToIso(const std::string& exif);

}  // namespace engine
