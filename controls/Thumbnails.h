// Thumbnails of picture files, decoded at reduced size on worker threads and kept in a
// cache, so that a list of recovered photos shows them without holding up the thread that
// runs the user interface (and the recovery run, which processes its messages there).
#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>

// Decodes the picture file so that it fits in edge x edge pixels. A JPEG gives its embedded
// EXIF thumbnail when that one is large enough, else libjpeg's scaled decode (1/2 ... 1/8
// of the size, decoded at that size); other kinds go through Qt's image readers at a
// scaled size. Null when no installed decoder reads the file.
QImage DecodeThumbnail(const QString& path, int edge);
// The same for a JPEG in memory; used by DecodeThumbnail.
QImage DecodeJpegThumbnail(const uint8_t* data, size_t size, int edge);
// The EXIF thumbnail a JPEG carries in its APP1 segment (the bytes of a small JPEG); empty
// when it has none.
QByteArray ExifThumbnail(const uint8_t* data, size_t size);

class ThumbnailCache : public QObject {
  Q_OBJECT

 public:
  // Thumbnails of edge x edge pixels on a screen of the device pixel ratio (decoded at
  // edge * ratio device pixels, so that they are sharp at any scale).
  explicit ThumbnailCache(int edge, qreal ratio = 1.0, QObject* parent = nullptr);
  ~ThumbnailCache() override;

  // The side in device pixels.
  int Edge() const { return edge_; }
  // The thumbnail of the file as it is now, in a square cell (its size and time tell a changed file); null
  // while it is being decoded or when nothing decodes it. The first ask queues the work.
  QIcon Get(const QString& path, qint64 size, qint64 modifiedMSecs);
  // Decodes still queued or running.
  int Pending() const { return pending_; }

 signals:
  // A thumbnail was decoded (or found undecodable) for the file.
  void Ready(const QString& path);

 private:
  struct Entry {
    qint64 size = -1, modified = -1;
    bool done = false;
    QImage image;  // from the worker; made an icon on first use
    QIcon icon;
  };
  void Done(const QString& path, qint64 size, qint64 modified, const QImage& image);

  int edge_;
  qreal ratio_;
  int pending_ = 0;
  QHash<QString, Entry> entries_;
  QThreadPool pool_;
};
