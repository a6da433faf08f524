// JPEG pictures: decoded and encoded by the windows' shared codec; a failure throws.
#include <vector>

#include "skin/Picture.h"
#include "support/gui/JpegCodec.h"

namespace skin {

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 26;

bool Decode(const uint8_t* data, size_t size, QImage* out, std::string* why) {
  support::JpegDecodeOptions options;
  options.maxPixels = kMaxPixels;
  return support::DecodeJpeg(data, size, options, out, why);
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
  std::string why;
  std::vector<uint8_t> bytes;
  if (!support::EncodeJpeg(rgb, quality, &bytes, &why)) throw EGraphicError("JPEG: " + why);
  QImage pixels;
  if (!Decode(bytes.data(), bytes.size(), &pixels, &why)) throw EGraphicError("JPEG: " + why);
  data_ = std::move(bytes);
  pixels_ = std::move(pixels);
}

}  // namespace skin
