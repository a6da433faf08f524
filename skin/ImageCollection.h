// The image collection: pictures kept in their stored form with the name of the graphic kind
// that reads them, its stream format, and image strips composed from a collection.
#pragma once

#include <QObject>
#include <QPainter>
#include <QRect>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "skin/Picture.h"

namespace skin {

class ImageCollection;

// One picture of a collection.
class ImageItem {
 public:
  explicit ImageItem(ImageCollection* collection = nullptr) : collection_(collection) {}
  ImageItem(const ImageItem&) = delete;
  ImageItem& operator=(const ImageItem&) = delete;

  // Copies display name, DataClass, Image and Rgn.
  void Assign(const ImageItem& source);

  ImageCollection* Collection() const { return collection_; }
  std::string DisplayName;
  std::string DataClass;
  platform::MemoryStream Image;
  // Region data; carried, copied and written unchanged, never interpreted.
  platform::MemoryStream Rgn;

 private:
  ImageCollection* collection_;
};

class ImageLibrary;

class ImageCollection {
 public:
  explicit ImageCollection(ImageLibrary* owner = nullptr) : owner_(owner) {}
  ImageCollection(const ImageCollection&) = delete;
  ImageCollection& operator=(const ImageCollection&) = delete;

  ImageLibrary* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // The item at index, or null outside 0..Count-1.
  ImageItem* Items(int index) const;
  ImageItem* Add();
  void Clear() { items_.clear(); }
  void Delete(int index);

  // Appends the picture's graphic in its stored form; false on any failure (the appended item
  // then stays, possibly incomplete).
  bool AddPicture(const PictureHolder& picture);
  // Appends the bitmap as a "SkinBitmap" item; false on failure.
  bool AddBitmap(const SkinBitmap& bitmap);
  // Fills the picture from an item; nothing for an index out of range or an empty Image, and
  // a failed decoding leaves the picture as it was.
  void GetPicture(int index, PictureHolder& picture) const;
  // A bitmap item is copied as it is, any other kind drawn into a 24-bit bitmap of its size.
  void GetBitmap(int index, SkinBitmap& bitmap) const;
  // Appends a copy of every source item; the items already here stay.
  void Assign(const ImageCollection& source);

 private:
  ImageLibrary* owner_;
  std::vector<std::unique_ptr<ImageItem>> items_;
};

class ImageLibrary : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString ListName READ ListNameQ WRITE SetListNameQ)
  Q_PROPERTY(qint64 TransparentColor READ TransparentColorQ WRITE SetTransparentColorQ)
  Q_PROPERTY(QString PixelFormat READ PixelFormatQ WRITE SetPixelFormatQ)
  Q_PROPERTY(QVariantList Images READ ImagesValue WRITE SetImagesValue)

 public:
  explicit ImageLibrary(QObject* owner = nullptr);
  ~ImageLibrary() override;

  const std::string& ListName() const { return listName_; }
  void SetListName(const std::string& name) { listName_ = name; }
  ColorRef TransparentColor() const { return transparentColor_; }
  virtual void SetTransparentColor(ColorRef color);
  PixelLayout PixelFormat() const { return pixelFormat_; }
  virtual void SetPixelFormat(PixelLayout format);
  ImageCollection& Images() { return images_; }
  const ImageCollection& Images() const { return images_; }

  // Clears Images, then ReadFromStream.
  bool LoadFromStream(platform::ByteStream& stream);
  // Appends the items of one collection stream read from the position; false on a damaged
  // or short stream, with the items read so far kept.
  virtual bool ReadFromStream(platform::ByteStream& stream);
  // Writes the whole collection at the position.
  virtual bool WriteToStream(platform::ByteStream& stream) const;

  // Form streaming: each item as its DataClass with the raw values "IData" and "RData"
  // (written only when not empty).
  struct StoredItem {
    std::string DataClass;
    std::vector<uint8_t> IData;
    std::vector<uint8_t> RData;
  };
  std::vector<StoredItem> StoredItems() const;
  // Replaces the items, then calls Loaded.
  void SetStoredItems(const std::vector<StoredItem>& items);
  // The same as a form description's collection: one map per item with DataClass, IData
  // and RData.
  QVariantList ImagesValue() const;
  void SetImagesValue(const QVariantList& items);
  // Called when the items have been read from a form.
  virtual void Loaded() {}

 protected:
  ColorRef transparentColor_ = clNone;
  PixelLayout pixelFormat_ = pf24bit;

 private:
  QString ListNameQ() const { return QString::fromStdString(listName_); }
  void SetListNameQ(const QString& s) { listName_ = s.toStdString(); }
  qint64 TransparentColorQ() const { return transparentColor_; }
  void SetTransparentColorQ(qint64 c) { SetTransparentColor(static_cast<ColorRef>(c)); }
  // "pf24bit" and the like, or the ordinal.
  QString PixelFormatQ() const;
  void SetPixelFormatQ(const QString& f);

  std::string listName_;
  ImageCollection images_{this};
};

class BmpImageList;

// An image strip: all pictures of the collection side by side, top-aligned.
class BmpImages : public ImageLibrary {
  Q_OBJECT

 public:
  explicit BmpImages(QObject* owner = nullptr);
  ~BmpImages() override;

  void SetTransparentColor(ColorRef color) override;
  // Composes Bitmap, the cells and (with a transparent colour) Mask from the items.
  void Build();
  // Drops the items; the strip, mask and cells stay.
  void ReleaseSources();
  // Copies SourceRect (in the cell's coordinates, not clipped to it) of cell Index to DestRect,
  // stretched when the sizes differ. An index that names no cell draws nothing.
  void CopyCell(QPainter& canvas, const QRect& destRect, int index, const QRect& sourceRect) const;
  // As CopyCell, but pixels of the transparent colour leave the destination as it was.
  void DrawCell(QPainter& canvas, const QRect& destRect, int index, const QRect& sourceRect) const;
  void Loaded() override { Build(); }

  StripBitmap& Bitmap() { return bitmap_; }
  const StripBitmap& Bitmap() const { return bitmap_; }
  const StripBitmap& Mask() const { return mask_; }
  int CellCount() const { return cellCount_; }
  const std::vector<int>& CellWidths() const { return cellWidths_; }
  const std::vector<int>& CellHeights() const { return cellHeights_; }
  const std::vector<QRect>& CellRects() const { return cellRects_; }
  bool SourcesReleased() const { return sourcesReleased_; }

 private:
  friend class BmpImageList;
  // The source rectangle moved into the strip, or an invalid rectangle for an unknown cell.
  bool StripRect(int index, const QRect& sourceRect, QRect& out) const;

  StripBitmap bitmap_;
  StripBitmap mask_;
  int cellCount_ = 0;
  std::vector<int> cellWidths_;
  std::vector<int> cellHeights_;
  std::vector<QRect> cellRects_;
  bool sourcesReleased_ = false;
  std::vector<BmpImageList*> lists_;
};

// Owns its strips; a strip freed elsewhere leaves the list by itself.
class BmpImageList {
 public:
  BmpImageList() = default;
  ~BmpImageList();
  BmpImageList(const BmpImageList&) = delete;
  BmpImageList& operator=(const BmpImageList&) = delete;

  // Appends the strip and returns its position.
  int Add(BmpImages* images);
  // The strip at a position, or null.
  BmpImages* Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  int IndexOf(const BmpImages* images) const;
  // Takes the strip out of the list without freeing it.
  void Remove(BmpImages* images);
  // Frees every strip in the list.
  void Clear();

 private:
  std::vector<BmpImages*> items_;
};

// Qt rectangles from and to the left, top, right, bottom (exclusive) form.
inline QRect RectLTRB(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}  // namespace skin
