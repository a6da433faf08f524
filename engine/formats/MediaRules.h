// The extent rules of the media formats beyond JPEG and TIFF, and the signatures at which
// each may start. Every rule is a pure function over the byte accessor: given a start, it
// returns the exact end of the file, its kind and extension, or "no image here".
//
// Common to the rules:
// - A rule reads only through `read`, with small fixed buffers, and bounds every walk
//   (counts, depth, sizes), so that a hostile source costs little.
// - The answer never lies past the source: a file whose structure claims more bytes than
//   the source holds (cut short by its end) ends at the end of the source.
// - A structure that breaks inside the source (overwritten) ends after its last whole
//   unit (box, chunk, block), when enough of it was seen to be sure of its kind.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/formats/Rule.h"

namespace engine::formats {

// Bytes that a file has at a fixed offset from its start: the registry searches for Bytes
// and tries the rule at (found position - Offset).
struct StartSignature {
  std::string_view Bytes;
  int64_t Offset = 0;
};

// ISO base media (HEIC, HEIF, AVIF, CR3, MP4, MOV, 3GP): "ftyp" after the box's 32-bit size.
inline constexpr StartSignature IsoBmffSignatures[] = {{std::string_view("ftyp", 4), 4}};
// PNG and APNG: the 8-byte PNG signature.
inline constexpr StartSignature PngSignatures[] = {{std::string_view("\x89PNG\r\n\x1A\n", 8), 0}};
// GIF: both versions of the header.
inline constexpr StartSignature GifSignatures[] = {{std::string_view("GIF87a", 6), 0},
                                                    {std::string_view("GIF89a", 6), 0}};
// WebP: a RIFF form; the rule checks the form type "WEBP" at offset 8.
inline constexpr StartSignature RiffSignatures[] = {{std::string_view("RIFF", 4), 0}};
// RAF: the 16-byte magic at its start.
inline constexpr StartSignature RafSignatures[] = {{std::string_view("FUJIFILMCCD-RAW ", 16), 0}};

// Bounds shared by the rules.
inline constexpr int IsoMaxTopBoxes = 1 << 20;          // top-level boxes of one file (hours of fragments)
inline constexpr int IsoMaxChildren = 1 << 12;          // children of one box looked at
inline constexpr int IsoMaxTracks = 256;                // tracks whose sample tables are read
inline constexpr int64_t IsoMaxTableEntries = 1 << 24;  // entries read from one sample table
inline constexpr int64_t IsoMaxFtypSize = 4096;         // an ftyp box holds a few brands
inline constexpr int64_t PngMaxChunks = 1 << 22;
inline constexpr int64_t GifMaxBlocks = 1 << 22;  // blocks and sub-blocks together
inline constexpr int64_t RiffMaxChunks = 1 << 20;  // chunks of one form walked
inline constexpr int JpegTailMaxSegments = 1024;  // marker segments read before the scan
inline constexpr int JpegTailMaxItems = 64;       // MPF entries or container items

// ISO base media: the sum of the top-level boxes from an ftyp box at start. Kind and
// extension come from the major and compatible brands: HEIC .heic, AVIF .avif, CR3 .cr3,
// MOV .mov, 3GP .3gp, else MP4 .mp4.
ByteExtent IsoBmffExtent(const ReadAtFn& read, int64_t start);

// PNG (kind "PNG", or "APNG" with an animation control chunk): the chunk walk from the
// IHDR to the end of IEND's CRC.
ByteExtent PngExtent(const ReadAtFn& read, int64_t start);

// GIF: the block walk from the header to the trailer byte 3B.
ByteExtent GifExtent(const ReadAtFn& read, int64_t start);

// The first looks of the PNG, GIF and ISO rules, for a start inside another file's claim:
// a valid head (an IHDR whose CRC holds; a GIF header and a block; an ftyp box and a
// top-level box after it), without the walk.
ByteExtent PngProbe(const ReadAtFn& read, int64_t start);
ByteExtent GifProbe(const ReadAtFn& read, int64_t start);
ByteExtent IsoBmffProbe(const ReadAtFn& read, int64_t start);

// RIFF forms; today WebP: the RIFF size + 8.
ByteExtent RiffExtent(const ReadAtFn& read, int64_t start);

// RAF: the furthest end of the parts that its header's directory gives.
ByteExtent RafExtent(const ReadAtFn& read, int64_t start);

// A JPEG at start whose first EOI ends at eoiEnd: where the file truly ends, when its own
// metadata says that more follows (an MPF index of further images, or a motion photo's
// appended video given in its XMP); eoiEnd unchanged otherwise. Never before eoiEnd, never
// past the source.
int64_t JpegTrueEnd(const ReadAtFn& read, int64_t start, int64_t eoiEnd);
// The same, and where the parts it adds begin (further images, the video), sorted: they are
// the file's own, so that another file's start there does not end its claim.
int64_t JpegTrueEnd(const ReadAtFn& read, int64_t start, int64_t eoiEnd, std::vector<int64_t>* items);

}  // namespace engine::formats
