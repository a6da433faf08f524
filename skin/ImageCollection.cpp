#include "skin/ImageCollection.h"

#include <algorithm>

#include "support/MessageBox.h"
#include "support/Strings.h"

namespace skin {

namespace {

constexpr uint16_t kStreamVersion = 1;

void WriteU16(platform::ByteStream& s, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  s.WriteBuffer(b, 2);
}

void WriteU32(platform::ByteStream& s, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  s.WriteBuffer(b, 4);
}

uint32_t ReadU32(platform::ByteStream& s) {
  uint8_t b[4];
  s.ReadBuffer(b, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

void SkipVersion(platform::ByteStream& s) {
  uint8_t b[2];
  s.ReadBuffer(b, 2);
}

std::vector<uint8_t> BytesOf(const platform::MemoryStream& s) { return s.Bytes(); }

void SetBytes(platform::MemoryStream& s, const std::vector<uint8_t>& bytes) {
  s.Clear();
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

// ---- ImageItem ----

void ImageItem::Assign(const ImageItem& source) {
  if (&source == this) return;
  DisplayName = source.DisplayName;
  DataClass = source.DataClass;
  SetBytes(Image, BytesOf(source.Image));
  SetBytes(Rgn, BytesOf(source.Rgn));
}

// ---- ImageCollection ----

ImageItem* ImageCollection::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

ImageItem* ImageCollection::Add() {
  items_.push_back(std::make_unique<ImageItem>(this));
  return items_.back().get();
}

void ImageCollection::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

bool ImageCollection::AddPicture(const PictureHolder& picture) {
  ImageItem* item = Add();
  try {
    const SkinGraphic* graphic = picture.Graphic();
    if (!graphic) return false;
    item->DataClass = graphic->ClassName();
    graphic->SaveToStream(item->Image);
    return true;
  } catch (const EGraphicError&) {
    return false;
  }
}

bool ImageCollection::AddBitmap(const SkinBitmap& bitmap) {
  ImageItem* item = Add();
  try {
    item->DataClass = "TBitmap";
    bitmap.SaveToStream(item->Image);
    return true;
  } catch (const EGraphicError&) {
    return false;
  }
}

void ImageCollection::GetPicture(int index, PictureHolder& picture) const {
  ImageItem* item = Items(index);
  if (!item || item->Image.Size() == 0) return;
  try {
    item->Image.Rewind();
    if (GraphicFactory make = FindGraphicClass(item->DataClass)) {
      if (!picture.Graphic() || !picture.Graphic()->InheritsFrom(item->DataClass)) picture.SetGraphic(make());
    }
    if (picture.Graphic()) picture.Graphic()->LoadFromStream(item->Image);
  } catch (const EGraphicError&) {
    // A picture that cannot be read simply has no pixels.
  } catch (const platform::StreamReadError&) {
    // A picture that cannot be read simply has no pixels.
  }
}

void ImageCollection::GetBitmap(int index, SkinBitmap& bitmap) const {
  PictureHolder picture;
  GetPicture(index, picture);
  const SkinGraphic* graphic = picture.Graphic();
  if (!graphic) return;
  if (graphic->InheritsFrom("TBitmap")) {
    bitmap.Assign(static_cast<const SkinBitmap&>(*graphic));
    return;
  }
  QImage pixels;
  if (graphic->Width() > 0 && graphic->Height() > 0) {
    pixels = QImage(graphic->Width(), graphic->Height(), QImage::Format_RGB32);
    pixels.fill(qRgb(0, 0, 0));
    QPainter p(&pixels);
    graphic->Draw(p, 0, 0);
  }
  bitmap.SetImage(pixels, pf24bit);
}

void ImageCollection::Assign(const ImageCollection& source) {
  if (&source == this) {
    const int n = Count();
    for (int i = 0; i < n; ++i) Add()->Assign(*items_[static_cast<size_t>(i)]);
    return;
  }
  for (const auto& item : source.items_) Add()->Assign(*item);
}

// ---- ImageLibrary ----

ImageLibrary::ImageLibrary(QObject* owner) : QObject(owner) {}

ImageLibrary::~ImageLibrary() = default;

void ImageLibrary::SetTransparentColor(ColorRef color) { transparentColor_ = color; }

void ImageLibrary::SetPixelFormat(PixelLayout format) { pixelFormat_ = format; }

namespace {
const char* const kPixelFormatNames[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                         "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
}

QString ImageLibrary::PixelFormatQ() const {
  return pixelFormat_ <= pfCustom ? QString(kPixelFormatNames[pixelFormat_]) : QString::number(pixelFormat_);
}

void ImageLibrary::SetPixelFormatQ(const QString& f) {
  for (int i = 0; i <= pfCustom; ++i) {
    if (f == kPixelFormatNames[i]) {
      SetPixelFormat(static_cast<PixelLayout>(i));
      return;
    }
  }
  bool ok = false;
  const int n = f.toInt(&ok);
  if (ok && n >= 0 && n <= 255) SetPixelFormat(static_cast<PixelLayout>(n));
}

bool ImageLibrary::LoadFromStream(platform::ByteStream& stream) {
  images_.Clear();
  return ReadFromStream(stream);
}

bool ImageLibrary::ReadFromStream(platform::ByteStream& stream) {
  try {
    SkipVersion(stream);
    listName_ = ReadStringBlock(stream);
    transparentColor_ = ReadU32(stream);
    pixelFormat_ = static_cast<PixelLayout>(stream.ReadByte());
    {
      platform::MemoryStream palette;
      ReadStreamBlock(stream, palette);
    }
    const int32_t count = static_cast<int32_t>(ReadU32(stream));
    platform::MemoryStream record;
    for (int32_t i = 0; i < count; ++i) {
      ReadStreamBlock(stream, record);
      ImageItem* item = images_.Add();
      record.Rewind();
      SkipVersion(record);
      item->DataClass = ReadStringBlock(record);
      ReadStreamBlock(record, item->Image);
      ReadStreamBlock(record, item->Rgn);
    }
    return true;
  } catch (const platform::StreamReadError&) {
    return false;
  }
}

bool ImageLibrary::WriteToStream(platform::ByteStream& stream) const {
  try {
    WriteU16(stream, kStreamVersion);
    WriteStringBlock(stream, listName_);
    WriteU32(stream, transparentColor_);
    stream.WriteByte(static_cast<uint8_t>(pixelFormat_));
    {
      platform::MemoryStream palette;
      WriteStreamBlock(stream, palette);
    }
    WriteU32(stream, static_cast<uint32_t>(images_.Count()));
    for (int i = 0; i < images_.Count(); ++i) {
      ImageItem* item = images_.Items(i);
      platform::MemoryStream record;
      WriteU16(record, kStreamVersion);
      WriteStringBlock(record, item->DataClass);
      WriteStreamBlock(record, item->Image);
      WriteStreamBlock(record, item->Rgn);
      WriteStreamBlock(stream, record);
    }
    return true;
  } catch (const platform::StreamWriteError&) {
    return false;
  }
}

std::vector<ImageLibrary::StoredItem> ImageLibrary::StoredItems() const {
  std::vector<StoredItem> out;
  for (int i = 0; i < images_.Count(); ++i) {
    const ImageItem* item = images_.Items(i);
    out.push_back({item->DataClass, BytesOf(item->Image), BytesOf(item->Rgn)});
  }
  return out;
}

void ImageLibrary::SetStoredItems(const std::vector<StoredItem>& items) {
  images_.Clear();
  for (const StoredItem& s : items) {
    ImageItem* item = images_.Add();
    item->DataClass = s.DataClass;
    SetBytes(item->Image, s.IData);
    SetBytes(item->Rgn, s.RData);
  }
  Loaded();
}

QVariantList ImageLibrary::ImagesValue() const {
  QVariantList out;
  for (const StoredItem& s : StoredItems()) {
    QVariantMap m;
    m["DataClass"] = QString::fromStdString(s.DataClass);
    if (!s.IData.empty())
      m["IData"] = QByteArray(reinterpret_cast<const char*>(s.IData.data()), qsizetype(s.IData.size()));
    if (!s.RData.empty())
      m["RData"] = QByteArray(reinterpret_cast<const char*>(s.RData.data()), qsizetype(s.RData.size()));
    out.push_back(m);
  }
  return out;
}

void ImageLibrary::SetImagesValue(const QVariantList& items) {
  std::vector<StoredItem> stored;
  for (const QVariant& v : items) {
    const QVariantMap m = v.toMap();
    StoredItem s;
    s.DataClass = m.value("DataClass").toString().toStdString();
    const QByteArray i = m.value("IData").toByteArray(), r = m.value("RData").toByteArray();
    s.IData.assign(i.begin(), i.end());
    s.RData.assign(r.begin(), r.end());
    stored.push_back(std::move(s));
  }
  SetStoredItems(stored);
}

// ---- BmpImages ----

BmpImages::BmpImages(QObject* owner) : ImageLibrary(owner) {}

BmpImages::~BmpImages() {
  const std::vector<BmpImageList*> lists = lists_;
  for (BmpImageList* list : lists) list->Remove(this);
}

void BmpImages::SetTransparentColor(ColorRef color) {
  transparentColor_ = color;
  if (color == clNone) {
    mask_.SetSize(0, 0);
    return;
  }
  const QImage& strip = bitmap_.Image();
  if (strip.isNull()) {
    mask_.SetSize(0, 0);
    return;
  }
  const QRgb key = ColorToQRgb(color) & 0xFFFFFF;
  const QImage rgb = strip.convertToFormat(QImage::Format_RGB32);
  QImage mask(rgb.width(), rgb.height(), QImage::Format_Indexed8);
  mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  for (int y = 0; y < rgb.height(); ++y) {
    const QRgb* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    uint8_t* dst = mask.scanLine(y);
    for (int x = 0; x < rgb.width(); ++x) dst[x] = (src[x] & 0xFFFFFF) == key ? 1 : 0;
  }
  mask_.SetImage(mask, pf1bit);
}

void BmpImages::Build() {
  bitmap_.SetSize(0, 0);
  bitmap_.SetPixelFormat(pixelFormat_);
  cellCount_ = Images().Count();
  cellWidths_.assign(static_cast<size_t>(cellCount_), 0);
  cellHeights_.assign(static_cast<size_t>(cellCount_), 0);
  int stripWidth = 0, stripHeight = 0;
  for (int i = 0; i < cellCount_; ++i) {
    PictureHolder picture;
    Images().GetPicture(i, picture);
    const int w = std::max(0, picture.Width()), h = std::max(0, picture.Height());
    cellWidths_[static_cast<size_t>(i)] = w;
    cellHeights_[static_cast<size_t>(i)] = h;
    const int x = stripWidth;
    stripWidth += w;
    stripHeight = std::max(stripHeight, h);
    bitmap_.SetSize(stripWidth, stripHeight);
    if (w > 0 && h > 0 && picture.Graphic()) {
      QPainter p(&bitmap_.Canvas());
      picture.Graphic()->Draw(p, x, 0);
    }
  }
  if (transparentColor_ != clNone) SetTransparentColor(transparentColor_);
  cellRects_.clear();
  int left = 0;
  for (int i = 0; i < cellCount_; ++i) {
    const int w = cellWidths_[static_cast<size_t>(i)];
    cellRects_.push_back(RectLTRB(left, 0, left + w, cellHeights_[static_cast<size_t>(i)]));
    left += w;
  }
}

void BmpImages::ReleaseSources() {
  sourcesReleased_ = true;
  Images().Clear();
}

bool BmpImages::StripRect(int index, const QRect& sourceRect, QRect& out) const {
  if (index < 0 || index >= static_cast<int>(cellRects_.size())) return false;
  out = sourceRect.translated(cellRects_[static_cast<size_t>(index)].left(), 0);
  return true;
}

void BmpImages::CopyCell(QPainter& canvas, const QRect& destRect, int index, const QRect& sourceRect) const {
  QRect src;
  if (!StripRect(index, sourceRect, src) || bitmap_.Empty()) return;
  if (src.width() <= 0 || src.height() <= 0 || destRect.width() <= 0 || destRect.height() <= 0) return;
  canvas.drawImage(destRect, bitmap_.Image(), src);
}

void BmpImages::DrawCell(QPainter& canvas, const QRect& destRect, int index, const QRect& sourceRect) const {
  if (transparentColor_ == clNone) {
    CopyCell(canvas, destRect, index, sourceRect);
    return;
  }
  QRect src;
  if (!StripRect(index, sourceRect, src) || bitmap_.Empty()) return;
  if (src.width() <= 0 || src.height() <= 0 || destRect.width() <= 0 || destRect.height() <= 0) return;
  QImage piece = bitmap_.Image().copy(src).convertToFormat(QImage::Format_ARGB32);
  const QImage& mask = mask_.Image();
  for (int y = 0; y < piece.height(); ++y) {
    const int my = src.top() + y;
    if (my < 0 || my >= mask.height()) continue;
    QRgb* row = reinterpret_cast<QRgb*>(piece.scanLine(y));
    const uint8_t* m = mask.constScanLine(my);
    for (int x = 0; x < piece.width(); ++x) {
      const int mx = src.left() + x;
      if (mx >= 0 && mx < mask.width() && m[mx]) row[x] = 0;
    }
  }
  canvas.drawImage(destRect, piece, piece.rect());
}

// ---- BmpImageList ----

BmpImageList::~BmpImageList() { Clear(); }

int BmpImageList::Add(BmpImages* images) {
  items_.push_back(images);
  images->lists_.push_back(this);
  return Count() - 1;
}

BmpImages* BmpImageList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

int BmpImageList::IndexOf(const BmpImages* images) const {
  auto it = std::find(items_.begin(), items_.end(), images);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void BmpImageList::Remove(BmpImages* images) {
  items_.erase(std::remove(items_.begin(), items_.end(), images), items_.end());
  auto& back = images->lists_;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void BmpImageList::Clear() {
  while (!items_.empty()) {
    BmpImages* images = items_.back();
    Remove(images);
    delete images;
  }
}

}  // namespace skin
