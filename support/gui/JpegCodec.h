// JPEG decoding and encoding for the windows, through libjpeg: the skin's pictures and the
// file lists' thumbnails decode with the same code. The library's default error handler
// ends the process; ours jumps back to the call, which then reports false and the reason.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct JpegDecodeOptions {
  int64_t maxPixels = int64_t(1) << 26;  // a larger picture is refused (a hostile header)
  // 0: full size; else the smallest of 1/1, 1/2, 1/4, 1/8 that still covers this edge,
  // decoded fast (the quicker DCT, no fancy upsampling): a thumbnail's needs.
  int scaleToEdge = 0;
};

// Decodes into out (QImage::Format_RGB32). A photo cut short still gives what was decoded:
// the library fills the rest. False with *why set on any error.
bool DecodeJpeg(const uint8_t* data, size_t size, const JpegDecodeOptions& options, QImage* out, std::string* why);

// Encodes an RGB32 picture at the quality given (1...100) into *bytes.
bool EncodeJpeg(const QImage& rgb32, int quality, std::vector<uint8_t>* bytes, std::string* why);

}  // namespace support
