#include "skin/Picture.h"

#include <map>
#include <mutex>

namespace skin {

bool SkinGraphic::InheritsFrom(const std::string& className) const { return className == ClassName(); }

bool SkinBitmap::InheritsFrom(const std::string& className) const { return className == "TBitmap"; }

bool StripBitmap::InheritsFrom(const std::string& className) const {
  return className == "TKelBitmap" || SkinBitmap::InheritsFrom(className);
}

bool JpegPicture::InheritsFrom(const std::string& className) const { return className == "TJPEGImage"; }

namespace {

bool IsIndexed(PixelLayout f) { return f == pf1bit || f == pf4bit || f == pf8bit; }

}  // namespace

void SkinBitmap::LoadFromStream(platform::ByteStream& stream) {
  const int64_t n = stream.Size() - stream.Position();
  if (n <= 0) throw EGraphicError("empty bitmap stream");
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  stream.ReadBuffer(bytes.data(), n);
  QImage image;
  PixelLayout format = pfDevice;
  bmpfile::Read(bytes.data(), bytes.size(), image, format);
  image_ = std::move(image);
  pixelFormat_ = format;
}

void SkinBitmap::SaveToStream(platform::ByteStream& stream) const {
  const std::vector<uint8_t> bytes = bmpfile::Write(image_, pixelFormat_);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void SkinBitmap::Draw(QPainter& canvas, int x, int y) const {
  if (!image_.isNull()) canvas.drawImage(x, y, image_);
}

void SkinBitmap::SetPixelFormat(PixelLayout format) {
  if (!image_.isNull()) {
    if (IsIndexed(format) && image_.format() != QImage::Format_Indexed8) {
      image_ = image_.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    } else if (!IsIndexed(format) && image_.format() != QImage::Format_RGB32) {
      image_ = image_.convertToFormat(QImage::Format_RGB32);
    }
  }
  pixelFormat_ = format;
}

void SkinBitmap::SetSize(int width, int height) {
  if (width == Width() && height == Height()) return;
  if (width <= 0 || height <= 0) {
    image_ = QImage();
    return;
  }
  QImage next;
  if (IsIndexed(pixelFormat_)) {
    next = QImage(width, height, QImage::Format_Indexed8);
    QList<QRgb> table = image_.isNull() ? QList<QRgb>{} : image_.colorTable();
    if (table.isEmpty()) table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    next.setColorTable(table);
    next.fill(0);
    for (int y = 0; y < std::min(height, Height()); ++y)
      std::copy_n(image_.constScanLine(y), std::min(width, Width()), next.scanLine(y));
  } else {
    next = QImage(width, height, QImage::Format_RGB32);
    next.fill(qRgb(0, 0, 0));
    if (!image_.isNull()) {
      QPainter p(&next);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(0, 0, image_);
    }
  }
  image_ = std::move(next);
}

void SkinBitmap::Assign(const SkinBitmap& source) {
  image_ = source.image_;
  pixelFormat_ = source.pixelFormat_;
}

QImage& SkinBitmap::Canvas() {
  if (!image_.isNull() && image_.format() != QImage::Format_RGB32) {
    image_ = image_.convertToFormat(QImage::Format_RGB32);
    if (IsIndexed(pixelFormat_)) pixelFormat_ = pf24bit;
  }
  return image_;
}

void SkinBitmap::SetImage(const QImage& image, PixelLayout format) {
  pixelFormat_ = format;
  if (image.isNull()) {
    image_ = QImage();
  } else if (IsIndexed(format)) {
    image_ = image.format() == QImage::Format_Indexed8
                 ? image
                 : image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  } else {
    image_ = image.convertToFormat(QImage::Format_RGB32);
  }
}

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, GraphicFactory> classes;
  Registry() {
    classes["TBitmap"] = [] { return std::make_unique<SkinBitmap>(); };
    classes["TIcon"] = [] { return std::make_unique<SkinIcon>(); };
    classes["TMetafile"] = [] { return std::make_unique<SkinMetafile>(); };
    classes["TJPEGImage"] = [] { return std::make_unique<JpegPicture>(); };
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterGraphicClass(const std::string& className, GraphicFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.classes[className] = std::move(factory);
}

GraphicFactory FindGraphicClass(const std::string& className) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.classes.find(className);
  return it == r.classes.end() ? GraphicFactory{} : it->second;
}

}  // namespace skin
