// The image collection stream, graphic kinds, strips and cell drawing.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPointer>

#include "common/test_util.h"
#include "skin/Picture.h"
#include "skin/ImageCollection.h"
#include "skin/ImageMap.h"
#include "support/gui/forms/Form.h"

using namespace skin;  // NOLINT: the skin layer's own tests and tools

using testutil::Hex;

namespace {

// Fills with the opaque 32-bit format, so pixels read back from it compare directly with qRgb
// values, whose alpha is 255.
QImage Solid(int w, int h, QRgb c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

std::vector<uint8_t> BmpOf(const QImage& img, PixelLayout pf) { return bmpfile::Write(img, pf); }

// JPEG is lossy, so the result at quality 90 suits tests of bytes, kinds and sizes; a test of
// exact colours should use BmpOf instead.
std::vector<uint8_t> JpegOf(const QImage& img) {
  JpegPicture j;
  j.Compress(img, 90);
  return j.Data();
}

// Appends an item in whatever state the test asks for: the class name is not checked against the
// data, and an empty vector leaves that stream unwritten. Tests use this to make unknown kinds, a
// bitmap without data and broken JPEGs.
void AddItem(ImageLibrary& images, const std::string& cls, const std::vector<uint8_t>& data,
             const std::vector<uint8_t>& rgn = {}) {
  ImageItem* item = images.Images().Add();
  item->DataClass = cls;
  if (!data.empty()) item->Image.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  if (!rgn.empty()) item->Rgn.WriteBuffer(rgn.data(), static_cast<int64_t>(rgn.size()));
}

// Uses EXPECT_TRUE because the ASSERT macros of GoogleTest return without a value and so cannot
// stand in a function that returns one. After a failed write the caller still gets the bytes
// written so far.
std::vector<uint8_t> Written(const ImageLibrary& images) {
  platform::MemoryStream s;
  EXPECT_TRUE(images.WriteToStream(s));
  return s.Bytes();
}

}  // namespace

// Pins the stored layout, so a change that breaks existing streams fails here even if reader and
// writer still agree. Numbers are little-endian, and names and data carry an 8-byte length. The
// item block's length counts what follows it: 2 for the version, 8 + 7 for the class name, 8 + 2
// for the image and 8 + 1 for the region make 36, or hex 24.
TEST(ImageStream, WritesTheFormatByteForByte) {
  ImageLibrary images;
  images.SetListName("ab");
  images.SetTransparentColor(0x00FF00FF);
  images.SetPixelFormat(pf8bit);
  AddItem(images, "TBitmap", {0x42, 0x4D}, {0x07});
  EXPECT_EQ(Written(images), Hex("01 00 "                          // version
                                 "02 00 00 00 00 00 00 00 61 62 "  // ListName
                                 "FF 00 FF 00 "                    // TransparentColor
                                 "03 "                             // PixelFormat
                                 "00 00 00 00 00 00 00 00 "        // palette
                                 "01 00 00 00 "                    // Count
                                 "24 00 00 00 00 00 00 00 "        // item block
                                 "01 00 "                          // item version
                                 "07 00 00 00 00 00 00 00 54 42 69 74 6D 61 70 "
                                 "02 00 00 00 00 00 00 00 42 4D "
                                 "01 00 00 00 00 00 00 00 07"));
}

// The four items cover a bitmap with a region, a JPEG without one, an unknown class, and an item
// with neither class nor image. The stream must carry all of them unjudged, since decoding is left
// to GetPicture.
TEST(ImageStream, RoundTripKeepsEveryFieldAndByte) {
  ImageLibrary a;
  a.SetListName("launcher");
  a.SetTransparentColor(0x00123456);
  a.SetPixelFormat(pf32bit);
  AddItem(a, "TBitmap", BmpOf(Solid(3, 2, qRgb(1, 2, 3)), pf24bit), {1, 2, 3, 4});
  AddItem(a, "TJPEGImage", JpegOf(Solid(16, 8, qRgb(200, 10, 10))));
  AddItem(a, "Unknown", {9, 9}, {});
  AddItem(a, "", {}, {5});
  platform::MemoryStream s;
  ASSERT_TRUE(a.WriteToStream(s));
  // Writing leaves the position at the end, so without this the load would find nothing to read.
  s.Rewind();

  ImageLibrary b;
  AddItem(b, "Old", {1});  // LoadFromStream clears first
  ASSERT_TRUE(b.LoadFromStream(s));
  EXPECT_EQ(b.ListName(), "launcher");
  EXPECT_EQ(b.TransparentColor(), 0x00123456u);
  EXPECT_EQ(b.PixelFormat(), pf32bit);
  ASSERT_EQ(b.Images().Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.Images().Items(i)->DataClass, a.Images().Items(i)->DataClass) << i;
    EXPECT_EQ(b.Images().Items(i)->Image.Bytes(), a.Images().Items(i)->Image.Bytes()) << i;
    EXPECT_EQ(b.Images().Items(i)->Rgn.Bytes(), a.Images().Items(i)->Rgn.Bytes()) << i;
  }
  // Writing the loaded copy again must give the same bytes, which also catches a difference in a
  // field that the checks above do not compare.
  EXPECT_EQ(Written(b), s.Bytes());

  s.Rewind();
  // The same four items come in a second time behind the four already there, giving 8;
  // LoadFromStream would have left 4.
  ASSERT_TRUE(b.ReadFromStream(s));  // ReadFromStream appends
  EXPECT_EQ(b.Images().Count(), 8);
}

// The colour bytes FF FF FF 1F read as 0x1FFFFFFF, which is clNone, and layout byte 6 is pf24bit.
// A count of zero is a valid stream, so the load reports success.
TEST(ImageStream, EmptyNameAndZeroCountRead) {
  ImageLibrary images;
  platform::MemoryStream s(
      Hex("01 00  00 00 00 00 00 00 00 00  FF FF FF 1F  06  00 00 00 00 00 00 00 00 "
          "00 00 00 00"));
  EXPECT_TRUE(images.LoadFromStream(s));
  EXPECT_EQ(images.ListName(), "");
  EXPECT_EQ(images.TransparentColor(), clNone);
  EXPECT_EQ(images.PixelFormat(), pf24bit);
  EXPECT_EQ(images.Images().Count(), 0);
  // A palette block is skipped; a negative count reads nothing.
  platform::MemoryStream p(
      Hex("05 00  FF FF FF FF FF FF FF FF  01 02 03 04  03  02 00 00 00 00 00 00 00 AA BB "
          "FF FF FF FF"));
  // This header is odd on purpose: version 5, a name length of -1, a palette block of 2 bytes (AA
  // BB) and a count of -1. The load still succeeds. The colour shows that the negative name length
  // consumed no bytes, and the count is found only if the palette bytes are skipped.
  EXPECT_TRUE(images.LoadFromStream(p));
  EXPECT_EQ(images.TransparentColor(), 0x04030201u);
  EXPECT_EQ(images.Images().Count(), 0);
}

// A failed load returns false but does not roll back, so a caller must expect a partly filled
// collection. Each case names how many items remain.
TEST(ImageStream, DamagedStreamsFailAndKeepItemsReadSoFar) {
  ImageLibrary src;
  AddItem(src, "TBitmap", {1, 2, 3});
  AddItem(src, "TJPEGImage", {4, 5});
  const std::vector<uint8_t> good = Written(src);
  // With an empty list name the header is version, name length, colour, layout, palette length and
  // count: 27 bytes. The count is its last 4 bytes, so header - 4 is the count's low byte.
  const size_t header = 2 + 8 + 4 + 1 + 8 + 4;
  // Block length 8, item version 2, class name 8 + 7, image 8 + 3 and an empty region's length 8:
  // 44 bytes. The cases below use these sums as offsets, so they must follow any change to the
  // format or to the first item.
  const size_t firstBlock = 8 + 2 + 15 + 11 + 8;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int itemsKept;
  };
  std::vector<Case> cases;
  cases.push_back({"empty stream", {}, 0});
  cases.push_back({"name longer than the stream", Hex("01 00 FF 00 00 00 00 00 00 00 41"), 0});
  cases.push_back({"cut in the colour", Hex("01 00 00 00 00 00 00 00 00 00 FF FF"), 0});
  {
    auto b = good;
    // Only 5 of the 8 bytes of the second block's length remain. No item is added for a block that
    // cannot be read, so just the first one stays.
    b.resize(header + firstBlock + 5);  // second block cut short
    cases.push_back({"second block cut", b, 1});
  }
  {
    auto b = good;
    b[header - 4] = 3;  // one block more announced than present
    cases.push_back({"count above the blocks", b, 2});
  }
  {
    auto b = good;
    // The low byte of the block length goes from 36 to 0, and the cut leaves nothing after the
    // length. One item is kept because the block itself could be read: the item is added before
    // its record is parsed.
    b[header] = 0;  // first block empty: its record cannot be read
    b.resize(header + 8);
    cases.push_back({"empty item block", b, 1});
  }
  {
    auto b = good;
    // The index skips the block length, item version, class name length and the 7 letters of
    // TBitmap, reaching the low byte of the image length. It turns 3 into 127, while the record
    // has only 11 bytes left. The second item is intact but never reached.
    b[header + 8 + 2 + 8 + 7 + 0] = 0x7F;  // image count inside the record larger than the record
    cases.push_back({"image block larger than its record", b, 1});
  }
  for (const Case& c : cases) {
    ImageLibrary images;
    platform::MemoryStream s(c.bytes);
    EXPECT_FALSE(images.LoadFromStream(s)) << c.what;
    EXPECT_EQ(images.Images().Count(), c.itemsKept) << c.what;
  }
  // The unedited bytes must load, which shows that the failures above come from the edits and not
  // from the sample itself.
  ImageLibrary ok;
  platform::MemoryStream s(good);
  EXPECT_TRUE(ok.LoadFromStream(s));
}

TEST(Bitmaps, BmpFilesKeepDepthPaletteAndPixels) {
  QImage indexed(5, 3, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(10, 20, 30), qRgb(250, 250, 250), qRgb(0, 90, 200), qRgb(1, 2, 3)});
  // The indices stay within 0 to 3, so they fit the 4-entry table and also the 4-bit layout.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) indexed.setPixel(x, y, static_cast<uint>((x + y) % 4));
  for (PixelLayout pf : {pf8bit, pf4bit}) {
    QImage back;
    // Starts from a layout that no case expects, so the check below passes only if Read sets it.
    PixelLayout got = pfDevice;
    const auto bytes = bmpfile::Write(indexed, pf);
    bmpfile::Read(bytes.data(), bytes.size(), back, got);
    EXPECT_EQ(got, pf);
    EXPECT_EQ(back.colorTable(), indexed.colorTable());
    // Compared as RGB32 so that the result depends on the colours shown and not on the pixel
    // format in which Read keeps them.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), indexed.convertToFormat(QImage::Format_RGB32));
  }
  // 8 bits with a 4-colour palette: 14 + 40 + 16 bytes before the rows of 8 bytes.
  EXPECT_EQ(bmpfile::Write(indexed, pf8bit).size(), 14u + 40 + 16 + 3 * 8);

  QImage rgb(7, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x) rgb.setPixel(x, y, qRgb(x * 30, y * 60, 77));
  for (PixelLayout pf : {pf24bit, pf32bit}) {
    QImage back;
    PixelLayout got = pfDevice;
    const auto bytes = bmpfile::Write(rgb, pf);
    bmpfile::Read(bytes.data(), bytes.size(), back, got);
    EXPECT_EQ(got, pf);
    // QImage equality includes the format, so Read has to return RGB32 for 24-bit files as well.
    // The width of 7 makes 24-bit rows of 21 bytes, which are padded to 24, so a mistake in the
    // padding shows up as shifted pixels.
    EXPECT_EQ(back, rgb);
  }
}

TEST(Bitmaps, ReadsTopDownAndOneBitAndRejectsDamage) {
  // 2x2, 1 bit, top-down: row 0 = 1 0, row 1 = 0 1.
  std::vector<uint8_t> mono =
      Hex("42 4D 46 00 00 00 00 00 00 00 3E 00 00 00 "
          "28 00 00 00 02 00 00 00 FE FF FF FF 01 00 01 00 00 00 00 00 08 00 00 00 "
          "00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
          "00 00 00 00 FF FF FF 00 "
          "80 00 00 00 40 00 00 00");
  QImage img;
  PixelLayout pf = pfDevice;
  // The height field FE FF FF FF is -2, and the minus sign means that the top row comes first. Row
  // byte 80 sets the first pixel and 40 the second, with index 1 being white. Each row fills 4
  // bytes, so the file has 14 + 40 + 8 + 8 = 70 bytes.
  bmpfile::Read(mono.data(), mono.size(), img, pf);
  EXPECT_EQ(pf, pf1bit);
  EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255));

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto cut = mono;
  cut.resize(mono.size() - 3);
  auto rle = mono;
  // Offsets count from the start of the file: 30 is the compression field, 21 the top byte of the
  // width (giving 0x7F000002) and 28 the bits per pixel.
  rle[30] = 1;
  auto huge = mono;
  huge[21] = 0x7F;
  auto depth = mono;
  depth[28] = 7;
  // A 44-byte header with bit fields, the file ending with it: the masks would lie past the end.
  std::vector<uint8_t> fields(mono.begin(), mono.begin() + 14 + 44);
  // Header size 44, depth 32 and compression 3, which means bit fields. Three 4-byte masks
  // starting after the 40 standard header bytes, at offset 54, would run to 66, but the file ends
  // at 58.
  fields[14] = 44;
  fields[28] = 32;
  fields[30] = 3;
  for (const Bad& b : {Bad{"not BM", Hex("42 4E 00 00")}, Bad{"cut pixel rows", cut}, Bad{"RLE", rle},
                       Bad{"huge width", huge}, Bad{"depth 7", depth}, Bad{"masks past the end", fields}}) {
    QImage out;
    EXPECT_THROW(bmpfile::Read(b.bytes.data(), b.bytes.size(), out, pf), EGraphicError) << b.what;
  }
}

TEST(Jpeg, DecodesAndReportsDamageWithoutEndingTheProcess) {
  QImage src(40, 24, QImage::Format_RGB32);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) src.setPixel(x, y, x < 20 ? qRgb(220, 30, 30) : qRgb(20, 40, 230));
  JpegPicture jpeg;
  jpeg.Compress(src, 95);
  ASSERT_EQ(jpeg.Width(), 40);
  ASSERT_EQ(jpeg.Height(), 24);

  platform::MemoryStream s(jpeg.Data());
  JpegPicture read;
  read.LoadFromStream(s);
  // JPEG loses detail, so the images are equal only if jpeg.Image() already shows what its
  // compressed bytes decode to, not the source picture.
  EXPECT_EQ(read.Image(), jpeg.Image());
  // The samples at x = 5 and x = 35 lie well away from the colour edge at x = 20, where
  // compression smears most; a tolerance of 12 covers the rest.
  EXPECT_LT(std::abs(qRed(read.Image().pixel(5, 5)) - 220), 12);
  EXPECT_LT(std::abs(qBlue(read.Image().pixel(35, 5)) - 230), 12);

  auto garbage = jpeg.Data();
  garbage[1] = 0x00;  // no start-of-image marker
  auto cut = jpeg.Data();
  cut.resize(20);
  for (auto bytes : {garbage, cut, Hex("FF D8"), Hex("00 01 02 03")}) {
    platform::MemoryStream bad(bytes);
    JpegPicture j;
    EXPECT_THROW(j.LoadFromStream(bad), EGraphicError);
    // After a failed load the object must be empty rather than hold a half-decoded picture.
    EXPECT_TRUE(j.Empty());
  }
}

TEST(Collection, GetPictureByKindAndOutOfRange) {
  ImageLibrary images;
  AddItem(images, "TBitmap", BmpOf(Solid(4, 3, qRgb(9, 9, 9)), pf24bit));
  AddItem(images, "TJPEGImage", JpegOf(Solid(8, 8, qRgb(90, 90, 90))));
  AddItem(images, "TIcon", {0, 0, 1, 0});
  AddItem(images, "TNoSuchKind", {1, 2});
  AddItem(images, "TBitmap", {});
  AddItem(images, "TJPEGImage", {0xFF, 0xD8, 0xFF});

  struct Case {
    int index;
    const char* kind;  // null: no graphic
    int w, h;
  };
  // Two kinds of failure differ here. An unknown class, missing data or an index outside 0 to 5
  // gives no graphic at all, while an icon or a damaged JPEG gives a graphic of its kind with size
  // 0 x 0. Callers must therefore check the size as well as the pointer.
  for (const Case& c :
       {Case{0, "TBitmap", 4, 3}, Case{1, "TJPEGImage", 8, 8}, Case{2, "TIcon", 0, 0}, Case{3, nullptr, 0, 0},
        Case{4, nullptr, 0, 0}, Case{5, "TJPEGImage", 0, 0}, Case{6, nullptr, 0, 0}, Case{-1, nullptr, 0, 0}}) {
    PictureHolder p;
    images.Images().GetPicture(c.index, p);
    if (!c.kind) {
      EXPECT_EQ(p.Graphic(), nullptr) << c.index;
    } else {
      ASSERT_NE(p.Graphic(), nullptr) << c.index;
      EXPECT_STREQ(p.Graphic()->ClassName(), c.kind) << c.index;
    }
    EXPECT_EQ(p.Width(), c.w) << c.index;
    EXPECT_EQ(p.Height(), c.h) << c.index;
  }

  // A picture already holding a bitmap keeps its graphic object for a bitmap item.
  PictureHolder p;
  p.SetGraphic(std::make_unique<StripBitmap>());
  const SkinGraphic* before = p.Graphic();
  images.Images().GetPicture(0, p);
  // Comparing addresses shows that the item was loaded into the existing object, so a pointer
  // taken earlier by the holder's user stays valid.
  EXPECT_EQ(p.Graphic(), before);
  EXPECT_EQ(p.Width(), 4);

  // GetBitmap: a bitmap as it is, a JPEG drawn into 24 bits.
  SkinBitmap b;
  images.Images().GetBitmap(1, b);
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_EQ(b.Width(), 8);

  // AddPicture stores what the graphic writes; Assign appends copies.
  PictureHolder jp;
  images.Images().GetPicture(1, jp);
  ImageLibrary other;
  EXPECT_TRUE(other.Images().AddPicture(jp));
  EXPECT_EQ(other.Images().Items(0)->DataClass, "TJPEGImage");
  // Equal bytes mean that the JPEG data is passed on as stored; compressing it again would lose
  // quality on each copy.
  EXPECT_EQ(other.Images().Items(0)->Image.Bytes(), images.Images().Items(1)->Image.Bytes());
  other.Images().Assign(images.Images());
  // One item from AddPicture plus the six assigned make 7, so the first assigned item is at index
  // 1.
  EXPECT_EQ(other.Images().Count(), 7);
  EXPECT_EQ(other.Images().Items(1)->Image.Bytes(), images.Images().Items(0)->Image.Bytes());
}

namespace {

// A strip of three cells: red 4x3, a 5x2 cell of green with a magenta centre, blue 2x4.
void MakeStrip(BmpImages& strip) {
  QImage mid = Solid(5, 2, qRgb(0, 200, 0));
  mid.setPixel(2, 0, qRgb(255, 0, 255));
  mid.setPixel(2, 1, qRgb(255, 0, 255));
  AddItem(strip, "TBitmap", BmpOf(Solid(4, 3, qRgb(200, 0, 0)), pf24bit));
  AddItem(strip, "TBitmap", BmpOf(mid, pf24bit));
  AddItem(strip, "TJPEGImage", {1, 2, 3});  // unreadable: an empty cell
  // This cell has index 3, because the unreadable item before it keeps index 2 with no width. Cell
  // numbers thus stay equal to item numbers.
  AddItem(strip, "TBitmap", BmpOf(Solid(2, 4, qRgb(0, 0, 200)), pf24bit));
  strip.Build();
}

QImage Canvas(int w, int h) { return Solid(w, h, qRgb(7, 7, 7)); }

}  // namespace

TEST(Strip, BuildLaysCellsSideBySide) {
  BmpImages strip;
  MakeStrip(strip);
  EXPECT_EQ(strip.CellCount(), 4);
  // The width is the sum 4 + 5 + 0 + 2 and the height that of the tallest cell. Each cell starts
  // where the one before ends, with right and bottom edges exclusive: cell 1 covers columns 4 to 8
  // and cell 3 columns 9 and 10.
  EXPECT_EQ(strip.Bitmap().Width(), 11);
  EXPECT_EQ(strip.Bitmap().Height(), 4);
  EXPECT_EQ(strip.CellWidths(), (std::vector<int>{4, 5, 0, 2}));
  EXPECT_EQ(strip.CellHeights(), (std::vector<int>{3, 2, 0, 4}));
  EXPECT_EQ(strip.CellRects()[1], RectLTRB(4, 0, 9, 2));
  EXPECT_EQ(strip.CellRects()[3], RectLTRB(9, 0, 11, 4));
  EXPECT_EQ(strip.Bitmap().Image().pixel(10, 3), qRgb(0, 0, 200));
  EXPECT_EQ(strip.Bitmap().Image().pixel(0, 3), qRgb(0, 0, 0));  // below a shorter cell
  EXPECT_TRUE(strip.Mask().Empty());

  strip.ReleaseSources();
  EXPECT_TRUE(strip.SourcesReleased());
  EXPECT_EQ(strip.Images().Count(), 0);
  EXPECT_EQ(strip.Bitmap().Width(), 11);
  // The built bitmap outlives its sources, but building again after their release works from zero
  // items and so empties the strip.
  strip.Build();
  EXPECT_EQ(strip.CellCount(), 0);
  EXPECT_TRUE(strip.Bitmap().Empty());
}

TEST(Strip, CopyCellShiftsStretchesAndIsNotClippedToTheCell) {
  BmpImages strip;
  MakeStrip(strip);
  QImage c = Canvas(10, 10);
  {
    // The inner block ends the painter before the canvas is read.
    QPainter p(&c);
    strip.CopyCell(p, RectLTRB(0, 0, 2, 2), 1, RectLTRB(1, 0, 3, 2));    // green, magenta
    // Source columns 2 to 5 of a cell only 4 wide: columns 4 and 5 fall on the first two columns
    // of the next cell, hence green at canvas x = 2. Callers must keep the source rectangle inside
    // the cell themselves.
    strip.CopyCell(p, RectLTRB(0, 4, 4, 6), 0, RectLTRB(2, 0, 6, 2));    // red, red, green, green
    strip.CopyCell(p, RectLTRB(6, 6, 10, 10), 3, RectLTRB(0, 0, 2, 2));  // stretched twice
    strip.CopyCell(p, RectLTRB(0, 8, 2, 10), 4, RectLTRB(0, 0, 2, 2));   // no such cell
    strip.CopyCell(p, RectLTRB(0, 8, 2, 10), -1, RectLTRB(0, 0, 2, 2));
  }
  EXPECT_EQ(c.pixel(0, 0), qRgb(0, 200, 0));
  EXPECT_EQ(c.pixel(1, 1), qRgb(255, 0, 255));
  EXPECT_EQ(c.pixel(1, 4), qRgb(200, 0, 0));
  EXPECT_EQ(c.pixel(2, 5), qRgb(0, 200, 0));
  EXPECT_EQ(c.pixel(6, 6), qRgb(0, 0, 200));
  EXPECT_EQ(c.pixel(9, 9), qRgb(0, 0, 200));
  EXPECT_EQ(c.pixel(5, 6), qRgb(7, 7, 7));
  EXPECT_EQ(c.pixel(0, 9), qRgb(7, 7, 7));
}

TEST(Strip, DrawCellHonoursTheTransparentColourOnly) {
  BmpImages strip;
  MakeStrip(strip);
  const QRect dst = RectLTRB(1, 1, 6, 3), src = RectLTRB(0, 0, 5, 2);
  QImage copied = Canvas(8, 4), drawn = Canvas(8, 4);
  {
    QPainter a(&copied), b(&drawn);
    strip.CopyCell(a, dst, 1, src);
    strip.DrawCell(b, dst, 1, src);
  }
  // With no transparent colour set, DrawCell paints the magenta column just as CopyCell does.
  EXPECT_EQ(drawn, copied);

  strip.SetTransparentColor(ColorFromRgb(255, 0, 255));
  ASSERT_FALSE(strip.Mask().Empty());
  EXPECT_EQ(strip.Mask().Width(), 11);
  // White in the mask marks see-through pixels. Cell 1 starts at strip column 4 and its magenta is
  // in its own column 2, so strip column 6 is white and column 5 black. Setting the colour made
  // this mask without another Build.
  EXPECT_EQ(strip.Mask().Image().pixel(6, 0), qRgb(255, 255, 255));
  EXPECT_EQ(strip.Mask().Image().pixel(5, 0), qRgb(0, 0, 0));
  QImage masked = Canvas(8, 4);
  {
    QPainter p(&masked);
    strip.DrawCell(p, dst, 1, src);
    strip.DrawCell(p, RectLTRB(7, 0, 6, 2), 1, src);  // negative width: nothing
  }
  // The target starts at x = 1, so the cell's magenta column 2 lands on canvas column 3.
  EXPECT_EQ(masked.pixel(3, 1), qRgb(7, 7, 7));  // the magenta column left the canvas showing
  EXPECT_EQ(masked.pixel(2, 2), qRgb(0, 200, 0));
  EXPECT_EQ(masked.pixel(7, 0), qRgb(7, 7, 7));

  // Build with a colour set rebuilds the mask; clNone empties it.
  strip.Build();
  EXPECT_FALSE(strip.Mask().Empty());
  strip.SetTransparentColor(clNone);
  EXPECT_TRUE(strip.Mask().Empty());
}

TEST(StripList, OwnsItsStripsAndDropsOnesFreedElsewhere) {
  auto* list = new BmpImageList;
  QObject owner;
  auto* a = new BmpImages(&owner);
  auto* b = new BmpImages;
  EXPECT_EQ(list->Add(a), 0);
  EXPECT_EQ(list->Add(b), 1);
  delete a;
  // The list notices the deletion by itself, and b moves from index 1 to 0. An index kept from Add
  // is therefore stale once an earlier strip is gone.
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Items(0), b);
  EXPECT_EQ(list->Items(1), nullptr);
  // A QPointer turns null when its object is destroyed, so the check after the list's deletion
  // does not touch freed memory.
  QPointer<BmpImages> watch(b);
  delete list;  // frees b
  EXPECT_TRUE(watch.isNull());
}

TEST(StripForm, ItemsFromADescriptionAreBuilt) {
  // Has to come before the text is read, so that the class name TKelXBmpImages can be resolved to
  // a type.
  RegisterSkinClasses();
  const auto bmp = BmpOf(Solid(3, 2, qRgb(1, 2, 3)), pf24bit);
  std::string hex;
  for (uint8_t b : bmp) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    hex += t;
  }
  QObject root;
  ReadComponentText(
      "object Root: TForm\n"
      "  object Strip: TKelXBmpImages\n"
      "    Images = <\n"
      "      item\n"
      "        DataClass = 'TBitmap'\n"
      "        IData = {" +
          hex +
          "}\n"
          "        RData = {0102}\n"
          "      end\n"
          "      item\n"
          "        DataClass = 'TIcon'\n"
          "      end>\n"
          "  end\n"
          "end\n",
      &root);
  auto* strip = root.findChild<BmpImages*>("Strip");
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(strip->Images().Count(), 2);
  EXPECT_EQ(strip->Images().Items(0)->Image.Bytes(), bmp);
  EXPECT_EQ(strip->Images().Items(0)->Rgn.Bytes(), Hex("01 02"));
  EXPECT_EQ(strip->Images().Items(1)->Image.Size(), 0);
  // The test never calls Build, so reading the description must do it. The icon item has no data
  // and becomes an empty cell, which is why there are 2 cells but the width is only the bitmap's
  // 3.
  EXPECT_EQ(strip->CellCount(), 2);  // built once read
  EXPECT_EQ(strip->Bitmap().Width(), 3);
  const QVariantList back = strip->ImagesValue();
  EXPECT_FALSE(back[1].toMap().contains("IData"));  // an empty stream is not written
}
