// The image collection stream: any bytes load, or fail, without harm; every picture read is
// decoded (BMP by our own reader, JPEG through libjpeg) and the strip built from them.
#include <QImage>

#include <cstdint>

#include "fuzz/gui_util.h"
#include "skin/Picture.h"
#include "skin/ImageCollection.h"

using namespace skin;  // NOLINT: the skin layer's own tests and tools

namespace {

void MakeSeeds(std::vector<fuzzutil::Bytes>& seeds) {
  QImage img(7, 5, QImage::Format_RGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) img.setPixel(x, y, qRgb(x * 30, y * 50, 128));
  ImageLibrary images;
  images.SetListName("strip");
  images.SetTransparentColor(0xFF00FF);
  for (PixelLayout pf : {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit}) {
    ImageItem* item = images.Images().Add();
    item->DataClass = "TBitmap";
    const std::vector<uint8_t> bmp =
        bmpfile::Write(pf <= pf8bit ? img.convertToFormat(QImage::Format_Indexed8) : img, pf);
    item->Image.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
  }
  JpegPicture jpeg;
  jpeg.Compress(img, 80);
  ImageItem* item = images.Images().Add();
  item->DataClass = "TJPEGImage";
  item->Image.WriteBuffer(jpeg.Data().data(), static_cast<int64_t>(jpeg.Data().size()));
  item->Rgn.WriteBuffer("\x01\x02", 2);
  platform::MemoryStream s;
  images.WriteToStream(s);
  seeds.push_back(s.Bytes());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::StartApplication();
  fuzzutil::SeedModeExit(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  platform::MemoryStream s(fuzzutil::Bytes(data, data + size));
  BmpImages strip;
  strip.LoadFromStream(s);
  for (int i = 0; i < strip.Images().Count(); ++i) {
    PictureHolder picture;
    strip.Images().GetPicture(i, picture);
  }
  strip.Build();
  return 0;
}

// CI fuzz step: -runs=1000000
