#include "controls/Thumbnails.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/gui/JpegCodec.h"

namespace {

// A picture larger than this is not decoded for a thumbnail (a hostile header).
constexpr int64_t kMaxPixels = int64_t(1) << 28;
// Files are read whole; a photo larger than this is left to its kind icon.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;

// Decodes at the smallest of 1/1, 1/2, 1/4, 1/8 that still covers edge.
bool DecodeScaled(const uint8_t* data, size_t size, int edge, QImage* out) {
  support::JpegDecodeOptions options;
  options.maxPixels = kMaxPixels;
  options.scaleToEdge = edge;
  std::string why;
  return support::DecodeJpeg(data, size, options, out, &why);
}

QImage Fit(const QImage& image, int edge) {
  if (image.isNull() || (image.width() <= edge && image.height() <= edge)) return image;
  return image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

uint32_t Read16(const uint8_t* p, bool little) { return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]; }
uint32_t Read32(const uint8_t* p, bool little) {
  return little ? p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)
                : (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

QByteArray ExifThumbnail(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
  size_t pos = 2;
  // The segments before the scan; EXIF is among the first.
  while (pos + 4 <= size && data[pos] == 0xFF) {
    const uint8_t marker = data[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length = (size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2 || pos + 2 + length > size) break;
    const uint8_t* seg = data + pos + 4;
    const size_t segSize = length - 2;
    if (marker == 0xE1 && segSize > 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      const uint8_t* tiff = seg + 6;
      const size_t n = segSize - 6;
      const bool little = tiff[0] == 'I' && tiff[1] == 'I';
      if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return {};
      const auto ifdAt = [&](uint32_t off, uint32_t* count) -> const uint8_t* {
        if (off < 8 || off + 2 > n) return nullptr;
        *count = Read16(tiff + off, little);
        if (off + 2 + size_t(*count) * 12 + 4 > n) return nullptr;
        return tiff + off + 2;
      };
      uint32_t count = 0;
      const uint8_t* ifd0 = ifdAt(Read32(tiff + 4, little), &count);
      if (!ifd0) return {};
      const uint8_t* ifd1 = ifdAt(Read32(ifd0 + count * 12, little), &count);
      if (!ifd1) return {};
      uint32_t offset = 0, bytes = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = ifd1 + i * 12;
        const uint32_t tag = Read16(e, little);
        if (tag == 0x0201) offset = Read32(e + 8, little);
        if (tag == 0x0202) bytes = Read32(e + 8, little);
      }
      if (offset == 0 || bytes < 4 || size_t(offset) + bytes > n) return {};
      return QByteArray(reinterpret_cast<const char*>(tiff + offset), static_cast<qsizetype>(bytes));
    }
    pos += 2 + length;
  }
  return {};
}

QImage DecodeJpegThumbnail(const uint8_t* data, size_t size, int edge) {
  // The camera's own small picture is enough when it is not much smaller than the cell.
  const QByteArray exif = ExifThumbnail(data, size);
  if (!exif.isEmpty()) {
    QImage small;
    if (DecodeScaled(reinterpret_cast<const uint8_t*>(exif.constData()), size_t(exif.size()), edge, &small) &&
        std::max(small.width(), small.height()) * 2 >= edge)
      return Fit(small, edge);
  }
  QImage image;
  if (!DecodeScaled(data, size, edge, &image)) return {};
  return Fit(image, edge);
}

QImage DecodeThumbnail(const QString& path, int edge) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return {};
  uint8_t head[3] = {};
  if (file.peek(reinterpret_cast<char*>(head), 3) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    const QByteArray bytes = file.readAll();
    return DecodeJpegThumbnail(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), edge);
  }
  // Qt's readers by content (PNG, GIF, and WebP or TIFF where their plug-ins are installed).
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize full = reader.size();
  if (full.isValid()) {
    if (int64_t(full.width()) * full.height() > kMaxPixels) return {};
    if (full.width() > edge || full.height() > edge) reader.setScaledSize(full.scaled(edge, edge, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  return Fit(image, edge);
}

// --- the cache ------------------------------------------------------------------------

ThumbnailCache::ThumbnailCache(int edge, qreal ratio, QObject* parent)
    : QObject(parent), edge_(std::max(1, qRound(edge * ratio))), ratio_(ratio) {
  // Two decoders at a low priority: the run reads the card meanwhile.
  pool_.setMaxThreadCount(2);
  pool_.setThreadPriority(QThread::LowPriority);
}

ThumbnailCache::~ThumbnailCache() {
  // No worker may post to a cache that is gone.
  pool_.clear();
  pool_.waitForDone();
}

QIcon ThumbnailCache::Get(const QString& path, qint64 size, qint64 modifiedMSecs) {
  Entry& e = entries_[path];
  if (e.size == size && e.modified == modifiedMSecs) {
    if (e.done && e.icon.isNull() && !e.image.isNull()) {
      // Centred in a square cell, so that the names under wide and tall photos line up.
      QImage cell(edge_, edge_, QImage::Format_ARGB32_Premultiplied);
      cell.fill(Qt::transparent);
      QPainter p(&cell);
      p.drawImage((edge_ - e.image.width()) / 2, (edge_ - e.image.height()) / 2, e.image);
      p.end();
      QPixmap pixmap = QPixmap::fromImage(cell);
      pixmap.setDevicePixelRatio(ratio_);
      e.icon = QIcon(pixmap);
      e.image = QImage();
    }
    return e.icon;
  }
  // New, or the file changed since (a file still being written).
  e = Entry{size, modifiedMSecs, false, {}, {}};
  ++pending_;
  const int edge = edge_;
  pool_.start([this, path, size, modifiedMSecs, edge] {
    const QImage image = DecodeThumbnail(path, edge);
    QMetaObject::invokeMethod(
        this, [this, path, size, modifiedMSecs, image] { Done(path, size, modifiedMSecs, image); },
        Qt::QueuedConnection);
  });
  return {};
}

void ThumbnailCache::Done(const QString& path, qint64 size, qint64 modified, const QImage& image) {
  --pending_;
  auto it = entries_.find(path);
  // A file that changed while it was decoded waits for its newer decode.
  if (it == entries_.end() || it->size != size || it->modified != modified) return;
  it->done = true;
  it->image = image;
  emit Ready(path);
}
