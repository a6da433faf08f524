// The table of rules the run carves with, and the kind groups a user chooses between.
#include "engine/formats/Registry.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "engine/formats/CameraRules.h"
#include "engine/formats/Formats.h"
#include "engine/formats/MediaRules.h"

namespace engine::formats {

namespace {

Signature Sig(std::initializer_list<uint8_t> bytes, int32_t offset = 0) {
  return {std::vector<uint8_t>(bytes), offset};
}

template <size_t N>
std::vector<Signature> Sigs(const StartSignature (&list)[N]) {
  std::vector<Signature> out;
  for (const StartSignature& s : list)
    out.push_back({std::vector<uint8_t>(s.Bytes.begin(), s.Bytes.end()), static_cast<int32_t>(s.Offset)});
  return out;
}

// Largest files carved beyond JPEG and TIFF: a video may run to many GiB; a picture or a
// RAW past 1 GiB is a broken claim.
constexpr int64_t kVideoMaxSize = int64_t{64} << 30;
constexpr int64_t kPictureMaxSize = int64_t{1} << 30;

// RAF with the parts its header's directory points at as items, so that its JPEG preview at a
// sector start does not end the file there.
ByteExtent RafWithItems(const ReadAtFn& read, int64_t start) {
  ByteExtent x = RafExtent(read, start);
  if (!x.Found()) return x;
  constexpr int64_t kPairs = 0x54;
  uint8_t d[24];
  if (read(start + kPairs, d, sizeof d) != static_cast<int64_t>(sizeof d)) return x;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* q = d + 8 * i;
    const int64_t at = start + (int64_t{q[0]} << 24 | int64_t{q[1]} << 16 | int64_t{q[2]} << 8 | q[3]);
    if (at % SectorSize == 0) x.Items.push_back(at);
  }
  return x;
}

// ISO base media with the payload starts of its top-level boxes as items (a CR3's JPEG
// at the start of its mdat, a preview in a uuid box), so that a picture there does not end
// the file.
ByteExtent IsoBmffWithItems(const ReadAtFn& read, int64_t start) {
  ByteExtent x = IsoBmffExtent(read, start);
  if (!x.Found()) return x;
  constexpr int kMaxBoxes = 4096;
  int64_t at = start;
  for (int k = 0; k < kMaxBoxes && at + 8 <= x.End; ++k) {
    uint8_t h[16];
    const int64_t n = read(at, h, sizeof h);
    if (n < 8) break;
    uint64_t size = uint64_t{h[0]} << 24 | uint64_t{h[1]} << 16 | uint64_t{h[2]} << 8 | h[3];
    int64_t head = 8;
    if (size == 1) {
      if (n < 16) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      head = 16;
    }
    if (std::equal(h + 4, h + 8, "uuid")) head += 16;
    for (const int64_t item : {at, at + head})
      if (item % SectorSize == 0) x.Items.push_back(item);
    if (size == 0 || static_cast<int64_t>(size) < head || size > static_cast<uint64_t>(x.End - at)) break;
    at += static_cast<int64_t>(size);
  }
  return x;
}

FormatRule Media(const char* name, std::vector<FileKind> kinds, std::vector<Signature> starts, ExtentRule extent,
                 int64_t maxSize) {
  FormatRule r;
  r.Name = name;
  r.Kinds = std::move(kinds);
  r.Starts = std::move(starts);
  r.Extent = extent;
  r.MaxSize = maxSize;
  return r;
}

std::vector<bool> JpegFollow() {
  std::vector<bool> f(256, false);
  for (int m = 0; m < 256; ++m) f[static_cast<size_t>(m)] = JpegFirstMarker(m) || m == JpegFill;
  return f;
}

std::vector<FormatRule> MakeRules() {
  std::vector<FormatRule> r;
  {
    FormatRule jpeg;
    jpeg.Name = "JPEG";
    jpeg.Kinds = {{"jpg", kgJpeg}};
    jpeg.Starts = {Sig({0xFF, 0xD8, 0xFF})};
    jpeg.FollowAllowed = JpegFollow();
    jpeg.Extent = JpegExtent;
    jpeg.Streamed = true;
    jpeg.Probe = JpegHeaderProbe;
    jpeg.Tail = JpegTrueEnd;
    jpeg.MaxSize = JpegMaxSize;
    r.push_back(std::move(jpeg));
  }
  {
    // Plain TIFF and the RAW layouts that begin with a TIFF header; ORF and RW2 have magics
    // of their own in its place.
    FormatRule tiff;
    tiff.Name = "TIFF";
    tiff.Kinds = {{"tif", kgTiff}, {"dng", kgRaw}, {"cr2", kgRaw}, {"nef", kgRaw}, {"arw", kgRaw},
                  {"pef", kgRaw},  {"srw", kgRaw}, {"orf", kgRaw}, {"rw2", kgRaw}};
    tiff.Starts = {Sig({0x49, 0x49, 0x2A, 0x00}), Sig({0x4D, 0x4D, 0x00, 0x2A}), Sig({0x49, 0x49, 0x52, 0x4F}),
                   Sig({0x49, 0x49, 0x52, 0x53}), Sig({0x4D, 0x4D, 0x4F, 0x52}), Sig({0x49, 0x49, 0x55, 0x00})};
    tiff.Extent = TiffFamilyExtent;
    tiff.MaxSize = TiffMaxSize;
    r.push_back(std::move(tiff));
  }
  r.push_back(
      Media("ISO base media",
            {{"heic", kgHeic}, {"avif", kgHeic}, {"mp4", kgVideo}, {"mov", kgVideo}, {"3gp", kgVideo}, {"cr3", kgRaw}},
            Sigs(IsoBmffSignatures), IsoBmffWithItems, kVideoMaxSize));
  r.back().Probe = IsoBmffProbe;  // a strong start's head, not its walk
  r.push_back(Media("PNG", {{"png", kgPng}}, Sigs(PngSignatures), PngExtent, kPictureMaxSize));
  r.back().Probe = PngProbe;
  r.push_back(Media("GIF", {{"gif", kgGif}}, Sigs(GifSignatures), GifExtent, kPictureMaxSize));
  r.back().Probe = GifProbe;
  // WebP and AVI share the RIFF start; a video's cap holds for both.
  r.push_back(
      Media("RIFF", {{"webp", kgWebp}, {"avi", kgVideo}}, Sigs(RiffSignatures), RiffFormExtent, kVideoMaxSize));
  r.back().Probe = RiffFormProbe;
  r.push_back(Media("RAF", {{"raf", kgRaw}}, Sigs(RafSignatures), RafWithItems, kPictureMaxSize));
  r.push_back(Media("MPEG-PS", {{"mpg", kgVideo}}, Sigs(MpegPsSignatures), MpegPsExtent, kVideoMaxSize));
  r.back().Probe = MpegPsProbe;
  r.push_back(Media("M2TS", {{"mts", kgVideo}}, Sigs(M2tsSignatures), M2tsExtent, kVideoMaxSize));
  r.back().Probe = M2tsProbe;
  r.push_back(Media("CRW", {{"crw", kgRaw}}, Sigs(CrwSignatures), CrwExtent, kPictureMaxSize));
  r.push_back(Media("MRW", {{"mrw", kgRaw}}, Sigs(MrwSignatures), MrwExtent, kPictureMaxSize));
  for (FormatRule& rule : r)
    for (const FileKind& k : rule.Kinds) rule.Groups |= k.Group;
  return r;
}

}  // namespace

bool ParseKinds(const std::string& text, KindSet& kinds, std::string* bad) {
  KindSet set = 0;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    std::string name = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = std::find_if(std::begin(KindGroups), std::end(KindGroups),
                                 [&](const KindGroupName& g) { return g.Name == name; });
    if (it == std::end(KindGroups)) {
      if (bad) *bad = name;
      return false;
    }
    set |= it->Group;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  kinds = set;
  return true;
}

std::string KindsText(KindSet kinds) {
  std::string s;
  for (const KindGroupName& g : KindGroups)
    if (kinds & g.Group) s += (s.empty() ? "" : ",") + std::string(g.Name);
  return s;
}

KindSet GroupOfExt(const std::string& ext) {
  for (const FormatRule& r : Rules())
    for (const FileKind& k : r.Kinds)
      if (k.Ext == ext) return k.Group;
  return 0;
}

const std::vector<FormatRule>& Rules() {
  static const std::vector<FormatRule> rules = MakeRules();
  return rules;
}

StartLookup StartTable(KindSet kinds) {
  StartLookup t;
  for (const FormatRule* r : RulesFor(kinds)) {
    for (size_t i = 0; i < r->Starts.size(); ++i) {
      if (i == 0 && !r->FollowAllowed.empty() && t.FollowIndex < 0) {
        t.FollowIndex = static_cast<int32_t>(t.Patterns.size());
        t.Follow = r->FollowAllowed;
      }
      t.Patterns.push_back(r->Starts[i].Bytes);
      t.Rule.push_back(r);
      t.Offset.push_back(r->Starts[i].Offset);
    }
  }
  return t;
}

const FormatRule* StrongStartAt(const ReadAtFn& read, int64_t pos) {
  uint8_t head[32];
  const int64_t n = read(pos, head, sizeof head);
  for (const FormatRule& r : Rules()) {
    bool sig = false;
    for (const Signature& s : r.Starts) {
      const int64_t len = static_cast<int64_t>(s.Bytes.size());
      if (s.Offset + len <= n && std::equal(s.Bytes.begin(), s.Bytes.end(), head + s.Offset)) {
        sig = true;
        break;
      }
    }
    if (!sig) continue;
    // Only a file that lies whole in the source ends another's claim: headers repeated
    // across a card, each claiming bytes past its end, are no starts of files.
    const ByteExtent x = (r.Probe ? r.Probe : r.Extent)(read, pos);
    uint8_t last;
    if (x.Found() && x.End > pos + TiffHeaderSize && read(x.End - 1, &last, 1) == 1) return &r;
  }
  return nullptr;
}

bool MaybeStartAt(const uint8_t* p, int64_t n) {
  // Per signature offset, the byte pairs that begin a signature there.
  struct Table {
    int32_t offset;
    std::vector<bool> pairs;
  };
  static const std::vector<Table> tables = [] {
    std::vector<Table> t;
    for (const FormatRule& r : Rules())
      for (const Signature& s : r.Starts) {
        if (s.Bytes.size() < 2) continue;
        auto it = std::find_if(t.begin(), t.end(), [&](const Table& x) { return x.offset == s.Offset; });
        if (it == t.end()) it = t.insert(t.end(), Table{s.Offset, std::vector<bool>(65536, false)});
        it->pairs[static_cast<size_t>(s.Bytes[0] << 8 | s.Bytes[1])] = true;
      }
    return t;
  }();
  for (const Table& t : tables)
    if (t.offset + 2 <= n && t.pairs[static_cast<size_t>(p[t.offset] << 8 | p[t.offset + 1])]) return true;
  return false;
}

std::vector<const FormatRule*> RulesFor(KindSet kinds) {
  std::vector<const FormatRule*> out;
  for (const FormatRule& r : Rules())
    if (r.Groups & kinds) out.push_back(&r);
  return out;
}

}  // namespace engine::formats
