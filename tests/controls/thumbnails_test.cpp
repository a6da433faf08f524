// Thumbnails: JPEGs decoded at reduced size or from their EXIF thumbnail, other kinds
// through Qt's readers, nothing for a file no decoder reads; the cache decodes on its
// workers, answers at once, and tells the list when a thumbnail is there.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QListView>

#include "common/test_util.h"
#include "controls/FileList.h"
#include "controls/Thumbnails.h"
#include "controls_util.h"

namespace {

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes;
}

QImage Filled(int w, int h, QColor color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// A JPEG with an APP1 EXIF segment whose IFD1 points at the embedded thumbnail.
QByteArray WithExifThumbnail(const QByteArray& jpeg, const QByteArray& thumb) {
  QByteArray tiff("II*\0\x08\0\0\0", 8);
  const auto u16 = [&](uint16_t v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) tiff.append(char((v >> (8 * i)) & 0xFF));
  };
  // IFD0 at 8: no entries, next IFD at 14.
  u16(0);
  u32(14);
  // IFD1 at 14: two entries, no next IFD; the thumbnail right after (14 + 2 + 24 + 4 = 44).
  u16(2);
  u16(0x0201);
  u16(4);
  u32(1);
  u32(44);
  u16(0x0202);
  u16(4);
  u32(1);
  u32(static_cast<uint32_t>(thumb.size()));
  u32(0);
  tiff.append(thumb);
  QByteArray app1("Exif\0\0", 6);
  app1.append(tiff);
  QByteArray segment("\xFF\xE1", 2);
  const int length = app1.size() + 2;
  segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

TEST(Thumbnail, ALargeJpegIsDecodedSmall) {
  const QByteArray jpeg = Encoded(Filled(1600, 1200, Qt::red), "JPG");
  const QImage t = DecodeJpegThumbnail(reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size()), 96);
  ASSERT_FALSE(t.isNull());
  EXPECT_EQ(t.size(), QSize(96, 72));
  EXPECT_GT(qRed(t.pixel(48, 36)), 200);
  EXPECT_LT(qBlue(t.pixel(48, 36)), 60);
}

TEST(Thumbnail, TheExifThumbnailIsUsedWhenItIsLargeEnough) {
  const QByteArray main = Encoded(Filled(1600, 1200, Qt::red), "JPG");
  const QByteArray thumb = Encoded(Filled(160, 120, Qt::blue), "JPG");
  const QByteArray jpeg = WithExifThumbnail(main, thumb);
  const auto* data = reinterpret_cast<const uint8_t*>(jpeg.constData());
  EXPECT_EQ(ExifThumbnail(data, size_t(jpeg.size())), thumb);
  QImage t = DecodeJpegThumbnail(data, size_t(jpeg.size()), 96);
  ASSERT_FALSE(t.isNull());
  EXPECT_GT(qBlue(t.pixel(t.width() / 2, t.height() / 2)), 200);  // the camera's own small picture
  // Too small for the cell: the photo itself is decoded instead.
  const QByteArray tiny = WithExifThumbnail(main, Encoded(Filled(16, 12, Qt::blue), "JPG"));
  t = DecodeJpegThumbnail(reinterpret_cast<const uint8_t*>(tiny.constData()), size_t(tiny.size()), 96);
  EXPECT_GT(qRed(t.pixel(t.width() / 2, t.height() / 2)), 200);
  // No EXIF block, or one whose thumbnail runs past its segment: no thumbnail.
  EXPECT_TRUE(ExifThumbnail(reinterpret_cast<const uint8_t*>(main.constData()), size_t(main.size())).isEmpty());
  QByteArray broken = jpeg;
  const int lengthAt = broken.indexOf(QByteArray("\x02\x02\x04\x00", 4)) + 8;  // the 0x0202 entry's value
  ASSERT_GT(lengthAt, 8);
  broken[lengthAt + 1] = char(0x7F);
  EXPECT_TRUE(ExifThumbnail(reinterpret_cast<const uint8_t*>(broken.constData()), size_t(broken.size())).isEmpty());
}

TEST(Thumbnail, FilesByKind) {
  testutil::TempDir dir;
  const std::string png = dir / "photo.png", jpg = dir / "photo.jpg", cut = dir / "cut.jpg", bad = dir / "scan.tif";
  const QByteArray jpeg = Encoded(Filled(640, 480, Qt::green), "JPG");
  testutil::WriteFile(png, {});
  ASSERT_TRUE(Filled(300, 600, Qt::blue).save(QString::fromStdString(png), "PNG"));
  ctltest::Touch(jpg, jpeg.toStdString());
  ctltest::Touch(cut, jpeg.left(jpeg.size() / 2).toStdString());  // a photo whose end was overwritten
  ctltest::Touch(bad, std::string("II*\0\x08\0\0\0garbage", 15));
  EXPECT_EQ(DecodeThumbnail(QString::fromStdString(png), 96).size(), QSize(48, 96));
  EXPECT_EQ(DecodeThumbnail(QString::fromStdString(jpg), 96).size(), QSize(96, 72));
  EXPECT_EQ(DecodeThumbnail(QString::fromStdString(cut), 96).size(), QSize(96, 72));
  EXPECT_TRUE(DecodeThumbnail(QString::fromStdString(bad), 96).isNull());
  EXPECT_TRUE(DecodeThumbnail(QString::fromStdString(dir / "missing.jpg"), 96).isNull());
  // TIFF and WebP where Qt's plug-ins for them are installed.
  for (const char* format : {"tiff", "webp"}) {
    if (!QImageWriter::supportedImageFormats().contains(format)) continue;
    const QString file = QString::fromStdString(dir / "photo.") + format;
    ASSERT_TRUE(Filled(400, 200, Qt::blue).save(file, format)) << format;
    EXPECT_EQ(DecodeThumbnail(file, 96).size(), QSize(96, 48)) << format;
  }
}

// The cache answers at once and decodes on its workers; a file that changed is decoded again.
TEST(ThumbnailCache, AnswersAtOnceAndTellsWhenReady) {
  testutil::TempDir dir;
  const QString path = QString::fromStdString(dir / "a.png");
  ASSERT_TRUE(Filled(200, 100, Qt::blue).save(path, "PNG"));
  ThumbnailCache cache(64);
  QStringList ready;
  QObject::connect(&cache, &ThumbnailCache::Ready, [&](const QString& p) { ready << p; });
  EXPECT_TRUE(cache.Get(path, 1, 1).isNull());
  EXPECT_EQ(cache.Pending(), 1);
  EXPECT_TRUE(cache.Get(path, 1, 1).isNull());  // asked again while it decodes: queued once
  ASSERT_TRUE(ctltest::WaitFor([&] { return !ready.isEmpty(); }));
  EXPECT_EQ(ready, QStringList{path});
  EXPECT_EQ(cache.Pending(), 0);
  const QIcon icon = cache.Get(path, 1, 1);
  ASSERT_FALSE(icon.isNull());
  // In a square cell, centred.
  const QImage cell = icon.pixmap(64, 64).toImage();
  EXPECT_EQ(cell.size(), QSize(64, 64));
  EXPECT_EQ(qAlpha(cell.pixel(32, 2)), 0);
  EXPECT_GT(qBlue(cell.pixel(32, 32)), 200);
  EXPECT_TRUE(cache.Get(path, 2, 1).isNull());  // the file grew: decoded anew
  ASSERT_TRUE(ctltest::WaitFor([&] { return ready.size() == 2; }));
  EXPECT_FALSE(cache.Get(path, 2, 1).isNull());
}

// On a screen of twice the pixels the thumbnail is decoded at twice the size, not blown up.
TEST(ThumbnailCache, SharpAtTwiceTheScale) {
  testutil::TempDir dir;
  const QString path = QString::fromStdString(dir / "a.png");
  ASSERT_TRUE(Filled(400, 400, Qt::blue).save(path, "PNG"));
  ThumbnailCache cache(64, 2.0);
  EXPECT_EQ(cache.Edge(), 128);
  cache.Get(path, 1, 1);
  ASSERT_TRUE(ctltest::WaitFor([&] { return cache.Pending() == 0; }));
  const QPixmap pixmap = cache.Get(path, 1, 1).pixmap(QSize(64, 64), 2.0);
  EXPECT_EQ(pixmap.size(), QSize(128, 128));
  EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
}

// The Thumbnails view of a file list: photos by their picture, other files by their kind's
// icon, each cell as wide as a thumbnail.
TEST(ThumbnailView, PhotosShowTheirPictures) {
  ctltest::LoadEnglish();
  testutil::TempDir dir;
  ASSERT_TRUE(Filled(320, 240, Qt::red).save(QString::fromStdString(dir / "a.jpg"), "JPG"));
  ASSERT_TRUE(Filled(100, 100, Qt::blue).save(QString::fromStdString(dir / "b.png"), "PNG"));
  ctltest::Touch(dir / "c.tif", std::string("II*\0\x08\0\0\0", 8));
  FileList list;
  list.resize(456, 205);
  list.SetRoot(QString::fromStdString(dir.Path()));
  list.SetViewStyle(vsThumbnail);
  list.show();
  auto* view = qobject_cast<QListView*>(list.CurrentView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->viewMode(), QListView::IconMode);
  EXPECT_EQ(view->iconSize(), QSize(96, 96));
  const auto decoration = [&](int row) {
    return qvariant_cast<QIcon>(view->model()->index(row, 0).data(Qt::DecorationRole));
  };
  ASSERT_TRUE(ctltest::WaitFor(
      [&] { return list.Thumbnails()->Pending() == 0 && !decoration(0).isNull() && !decoration(1).isNull(); }));
  ctltest::Settle(50);
  const QImage a = decoration(0).pixmap(96, 96).toImage();
  EXPECT_EQ(a.size(), QSize(96, 96));
  EXPECT_EQ(qAlpha(a.pixel(48, 5)), 0);  // 96 x 72, centred in the cell
  EXPECT_GT(qRed(a.pixel(48, 48)), 200);
  const QImage b = decoration(1).pixmap(96, 96).toImage();
  EXPECT_EQ(b.size(), QSize(96, 96));
  EXPECT_GT(qBlue(b.pixel(48, 48)), 200);
  EXPECT_EQ(decoration(2).cacheKey(), list.Item(2)->Icon.cacheKey());  // no decoder: the kind icon
  // Another view shows the kind icons again.
  list.SetViewStyle(vsReport);
  EXPECT_EQ(qvariant_cast<QIcon>(list.CurrentView()->model()->index(0, 0).data(Qt::DecorationRole)).cacheKey(),
            list.Item(0)->Icon.cacheKey());
}

}  // namespace
