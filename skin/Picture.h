// Graphic kinds of the image collection: pictures that read and write their own stored form,
// the picture holder, the registry of kinds by class name and the strip bitmap.
#pragma once

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Stream.h"

namespace skin {

// A colour value: a plain colour holds red in the lowest byte, then green, then blue.
using ColorRef = uint32_t;
constexpr ColorRef clNone = 0x1FFFFFFF;
constexpr ColorRef clBlack = 0x000000;
constexpr ColorRef clWhite = 0xFFFFFF;

// Colour value of an RGB triple, and back.
constexpr ColorRef ColorFromRgb(int r, int g, int b) {
  return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline QRgb ColorToQRgb(ColorRef c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
inline ColorRef QRgbToColor(QRgb c) { return ColorFromRgb(qRed(c), qGreen(c), qBlue(c)); }

// Ordinals are part of the image collection stream.
enum PixelLayout : uint8_t {
  pfDevice = 0,
  pf1bit = 1,
  pf4bit = 2,
  pf8bit = 3,
  pf15bit = 4,
  pf16bit = 5,
  pf24bit = 6,
  pf32bit = 7,
  pfCustom = 8,
};

// Raised by a graphic that cannot read or write its stored form.
class EGraphicError : public std::runtime_error {
 public:
  explicit EGraphicError(const std::string& what) : std::runtime_error(what) {}
};

class SkinGraphic {
 public:
  virtual ~SkinGraphic() = default;
  virtual const char* ClassName() const = 0;
  // True for this class name or the name of a class it derives from.
  virtual bool InheritsFrom(const std::string& className) const;
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Reads the stored form from the stream's position; throws on bytes it cannot read.
  virtual void LoadFromStream(platform::ByteStream& stream) = 0;
  virtual void SaveToStream(platform::ByteStream& stream) const = 0;
  // Draws the picture with its top-left corner at (x, y), unscaled.
  virtual void Draw(QPainter& canvas, int x, int y) const = 0;
};

// A Windows bitmap; the stored form is a complete BMP file.
class SkinBitmap : public SkinGraphic {
 public:
  SkinBitmap() = default;
  const char* ClassName() const override { return "TBitmap"; }
  bool InheritsFrom(const std::string& className) const override;
  bool Empty() const override { return image_.isNull(); }
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  void LoadFromStream(platform::ByteStream& stream) override;
  void SaveToStream(platform::ByteStream& stream) const override;
  void Draw(QPainter& canvas, int x, int y) const override;

  PixelLayout PixelFormat() const { return pixelFormat_; }
  // Converts the pixels to the format; the indexed formats keep their palette.
  void SetPixelFormat(PixelLayout format);
  // New size; pixels inside both sizes stay, new ones are black. 0 by 0 empties it.
  void SetSize(int width, int height);
  void Assign(const SkinBitmap& source);
  // Pixels for reading: indexed bitmaps are Format_Indexed8, all others Format_RGB32.
  const QImage& Image() const { return image_; }
  // Pixels for drawing on, always Format_RGB32 (an indexed bitmap becomes 24 bits first).
  QImage& Canvas();
  // Takes the pixels of an image; the pixel format follows its depth.
  void SetImage(const QImage& image, PixelLayout format);
  // The palette of an indexed bitmap (empty otherwise).
  QList<QRgb> Palette() const { return image_.colorTable(); }

 private:
  QImage image_;
  PixelLayout pixelFormat_ = pfDevice;
};

// The bitmap of strips, masks and composed pictures.
class StripBitmap : public SkinBitmap {
 public:
  const char* ClassName() const override { return "TKelBitmap"; }
  bool InheritsFrom(const std::string& className) const override;
};

// A JPEG picture, decoded into 24-bit pixels; the stored form is the JPEG file as read.
class JpegPicture : public SkinGraphic {
 public:
  const char* ClassName() const override { return "TJPEGImage"; }
  bool InheritsFrom(const std::string& className) const override;
  bool Empty() const override { return pixels_.isNull(); }
  int Width() const override { return pixels_.width(); }
  int Height() const override { return pixels_.height(); }
  void LoadFromStream(platform::ByteStream& stream) override;
  void SaveToStream(platform::ByteStream& stream) const override;
  void Draw(QPainter& canvas, int x, int y) const override;

  // Encodes an image at the quality (1..100) and keeps both the file and its decoding.
  void Compress(const QImage& image, int quality);
  const QImage& Image() const { return pixels_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  QImage pixels_;
};

// Known by name only: reading one always fails, so such an item gives no picture.
class SkinIcon : public SkinGraphic {
 public:
  const char* ClassName() const override { return "TIcon"; }
  bool Empty() const override { return true; }
  int Width() const override { return 0; }
  int Height() const override { return 0; }
  void LoadFromStream(platform::ByteStream&) override { throw EGraphicError("icons are not supported"); }
  void SaveToStream(platform::ByteStream&) const override {}
  void Draw(QPainter&, int, int) const override {}
};

class SkinMetafile : public SkinGraphic {
 public:
  const char* ClassName() const override { return "TMetafile"; }
  bool Empty() const override { return true; }
  int Width() const override { return 0; }
  int Height() const override { return 0; }
  void LoadFromStream(platform::ByteStream&) override { throw EGraphicError("metafiles are not supported"); }
  void SaveToStream(platform::ByteStream&) const override {}
  void Draw(QPainter&, int, int) const override {}
};

// Holds at most one graphic of any kind.
class PictureHolder {
 public:
  SkinGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<SkinGraphic> graphic) { graphic_ = std::move(graphic); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

 private:
  std::unique_ptr<SkinGraphic> graphic_;
};

// Registry of graphic kinds by class name.
using GraphicFactory = std::function<std::unique_ptr<SkinGraphic>()>;
void RegisterGraphicClass(const std::string& className, GraphicFactory factory);
// The factory of that exact class name, or an empty function.
GraphicFactory FindGraphicClass(const std::string& className);

// Windows BMP files, shared by SkinBitmap and the tests.
namespace bmpfile {
// Reads a BMP file of 1, 4, 8, 16, 24 or 32 bits per pixel (uncompressed or bit fields);
// throws EGraphicError on anything else or on a damaged file.
void Read(const uint8_t* data, size_t size, QImage& image, PixelLayout& format);
// Writes the image as a bottom-up BMP file of the format's depth (device, custom and 15 bits
// write as 24 and 16 bits); indexed formats write the image's palette.
std::vector<uint8_t> Write(const QImage& image, PixelLayout format);
}  // namespace bmpfile

}  // namespace skin
