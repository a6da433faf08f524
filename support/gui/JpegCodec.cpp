#include "support/gui/JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

namespace support {
namespace {

struct JumpingError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JumpingError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void Quiet(j_common_ptr) {}

// The library's defaults with our exit and a silent warning sink; the caller arms the jump,
// since setjmp has to run in the frame that the jump returns to.
jpeg_error_mgr* Install(JumpingError& err) {
  jpeg_error_mgr* mgr = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = Quiet;
  err.message[0] = 0;
  return mgr;
}

}  // namespace

// out is made by the caller's frame, so that no destructor is skipped by the jump.
bool DecodeJpeg(const uint8_t* data, size_t size, const JpegDecodeOptions& options, QImage* out, std::string* why) {
  jpeg_decompress_struct cinfo;
  JumpingError err;
  cinfo.err = Install(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *out = QImage();
    *why = err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || int64_t(cinfo.image_width) * cinfo.image_height > options.maxPixels) {
    jpeg_destroy_decompress(&cinfo);
    *why = "picture too large";
    return false;
  }
  if (options.scaleToEdge > 0) {
    const JDIMENSION longer = std::max(cinfo.image_width, cinfo.image_height);
    unsigned denom = 1;
    while (denom < 8 && longer / (denom * 2) >= static_cast<JDIMENSION>(options.scaleToEdge)) denom *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
  }
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  *out = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), QImage::Format_RGB32);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->scanLine(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

namespace {

bool Encode(const QImage& image, int quality, unsigned char** buffer, unsigned long* size, std::string* why) {
  jpeg_compress_struct cinfo;
  JumpingError err;
  cinfo.err = Install(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    *why = err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(image.height());
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool EncodeJpeg(const QImage& rgb32, int quality, std::vector<uint8_t>* bytes, std::string* why) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Encode(rgb32, quality, &buffer, &size, why);
  if (ok) bytes->assign(buffer, buffer + size);
  std::free(buffer);
  return ok;
}

}  // namespace support
