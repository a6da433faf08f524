// JPEG pictures through libjpeg. The library's default error handler ends the process, so
// ours jumps back to the call and the call throws.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "skin/Picture.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 26;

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

// Decodes into out (created by the caller, so that no destructor is skipped by the jump).
// Returns false with the library's message on any error.
bool Decode(const uint8_t* data, size_t size, QImage* out, std::string* why) {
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
  if (int64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    *why = "picture too large";
    return false;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;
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

void JpegPicture::LoadFromStream(platform::ByteStream& stream) {
  const int64_t n = stream.Size() - stream.Position();
  if (n <= 0) throw EGraphicError("empty JPEG stream");
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  stream.ReadBuffer(bytes.data(), n);
  QImage pixels;
  std::string why;
  if (!Decode(bytes.data(), bytes.size(), &pixels, &why)) throw EGraphicError("JPEG: " + why);
  data_ = std::move(bytes);
  pixels_ = std::move(pixels);
}

void JpegPicture::SaveToStream(platform::ByteStream& stream) const {
  stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void JpegPicture::Draw(QPainter& canvas, int x, int y) const {
  if (!pixels_.isNull()) canvas.drawImage(x, y, pixels_);
}

void JpegPicture::Compress(const QImage& image, int quality) {
  if (image.isNull()) throw EGraphicError("JPEG: empty picture");
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string why;
  const bool ok = Encode(rgb, quality, &buffer, &size, &why);
  std::vector<uint8_t> bytes;
  if (ok) bytes.assign(buffer, buffer + size);
  std::free(buffer);
  if (!ok) throw EGraphicError("JPEG: " + why);
  QImage pixels;
  if (!Decode(bytes.data(), bytes.size(), &pixels, &why)) throw EGraphicError("JPEG: " + why);
  data_ = std::move(bytes);
  pixels_ = std::move(pixels);
}
