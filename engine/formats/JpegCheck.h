// The strict JPEG check: decodes the Huffman-coded data of every scan (no inverse DCT) and
// tells whether the bytes from FF D8 form one consistent image up to its EOI. It is what
// finds where a photo's data breaks (overwritten, or continued in another fragment).
//
// What counts as inconsistent, past the marker syntax of the headers:
// - a code that no table of the scan defines, a coefficient size beyond the precision,
//   an AC run past the end of the block or of the scan's band;
// - a DC value or an AC coefficient that no 8x8 block of samples of the precision can have
//   with the scan's quantisation table;
// - data bytes beyond the last MCU (padding bits before a marker are never looked at:
//   encoders that pad with 0 are decoded without a word);
// - a restart marker out of sequence, early, late or missing, or any other marker before
//   the scan's MCU count is reached; an interval or scan that ends with MCUs missing.
// A corrupt stretch that began with whole aligned sectors of zero bytes is reported from
// the first of them: zeros decode as valid codes under most tables, so the decoder only
// notices them once the data after them fails.
// A bound the check sets itself (scans of one image, the coefficient history of a huge
// progressive image, more than four components) answers CannotCheck, never Corrupt.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/formats/Rule.h"

namespace engine::formats {

enum class JpegVerdict {
  Complete,     // consistent from FF D8 to its EOI
  Truncated,    // consistent until the source (or the limit) ends
  Corrupt,      // inconsistent from At on
  CannotCheck,  // arithmetic coding, lossless or hierarchical frames, DNL heights, bounds
  // The data breaks at At, but the file's own structure goes on from its next marker
  // segment, or in a sequential scan from the restart marker that ends the interval, to an
  // EOI where its frame says one can be (every scan of a sequential image, or every
  // coefficient of a progressive one to full precision): the bytes up to End are its own,
  // damaged in place. Only CheckJpeg answers it.
  Damaged,
};

struct JpegCheck {
  JpegVerdict Verdict = JpegVerdict::Corrupt;
  // Complete: one past the EOI. Truncated: where the bytes ended. Corrupt: the byte at
  // which the data showed itself inconsistent; the bytes before it are the image's as far
  // as the check can tell. CannotCheck: where the unchecked part begins.
  int64_t At = 0;
  // Damaged: one past the EOI; else 0.
  int64_t End = 0;
  // Start of the entropy-coded data after the last restart marker (or the scan's start)
  // that was reached before At: where a decoder can take up the image again.
  int64_t Sync = 0;
  // Start of the first scan's entropy-coded data; 0 while no scan has begun.
  int64_t Data = 0;
  int32_t Scans = 0;  // scans begun
  bool Progressive = false;
  bool Ok() const { return Verdict == JpegVerdict::Complete; }
};

// Alignment of the zero-sector rule above (the source's sector size).
inline constexpr int64_t JpegCheckSector = 512;

// Checks the JPEG whose FF D8 is at start, reading at most limit bytes from there.
JpegCheck CheckJpeg(const ReadAtFn& read, int64_t start, int64_t limit = INT64_MAX);

// A check that can stop where the data reaches a position and go on over bytes read from
// elsewhere: the joins of a broken photo's pieces try each candidate continuation from
// one copy of the check taken at its break.
class JpegResume {
 public:
  JpegResume(ReadAtFn read, int64_t start, int64_t limit = INT64_MAX);
  JpegResume(const JpegResume& other);
  JpegResume& operator=(const JpegResume& other);
  ~JpegResume();

  // Checks until the data reaches fence: true when it did (the check then stands where
  // every byte it took in lies before fence), false when the answer came first (Result).
  bool RunTo(int64_t fence);
  // After RunTo: checks on to the answer with the bytes from the fence on read from read
  // (which answers for the same positions). Data that turns into whole sectors of zeros
  // counts as corrupt where they begin.
  JpegCheck Continue(ReadAtFn read);
  // As a copy of base followed by Continue(read), without copying the bytes base has loaded
  // (Continue reads its own) or its coefficient history (lent for the trial, its blocks put
  // back after): the joins try many continuations of one state. Only the answer is kept:
  // this check is not to go on after it.
  JpegCheck ContinueFrom(JpegResume& base, ReadAtFn read);
  const JpegCheck& Result() const { return result_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  JpegCheck result_;
};

const char* JpegVerdictName(JpegVerdict v);

}  // namespace engine::formats
