// The rule of MPEG transport streams in 192-byte packets (AVCHD's .mts, .m2ts): each packet
// a 4-byte arrival stamp and a 188-byte transport packet. The stream has no length field:
// it ends before the first packet that is not its own (no sync byte, the error flag, a PID
// its tables do not announce, a continuity count that jumps), as the next recording's
// first PAT is, or where the source ends.
#include <algorithm>
#include <bitset>
#include <memory>

#include "engine/formats/CameraRules.h"
#include "engine/formats/MediaRead.h"
#include "engine/formats/Registry.h"

namespace engine::formats {
namespace {

using namespace media;

constexpr int64_t Packet = 192;
constexpr int Ts = 188;
constexpr uint8_t Sync = 0x47;
constexpr int PatPid = 0, SdtPid = 0x11, NullPid = 0x1FFF, Pids = 8192;

int PidOf(const uint8_t* t) { return (t[1] & 0x1F) << 8 | t[2]; }

// Where a stream may start: a packet whose transport packet is a PAT or an SDT that
// begins a section.
bool FirstPacket(const uint8_t* t) {
  return t[0] == Sync && t[1] == 0x40 && (t[2] == PatPid || t[2] == SdtPid) && (t[3] & 0x10);
}

// What the walk knows of the stream.
struct Tables {
  std::bitset<Pids> known, pmt;
  int8_t cc[Pids];
  bool havePmt = false;
  Tables() {
    std::fill(std::begin(cc), std::end(cc), int8_t{-1});
    for (int p = 0; p <= 0x1F; ++p) known.set(size_t(p));  // PAT, CAT, the reserved and SI tables
    known.set(NullPid);
  }

  // The PIDs that a PAT or PMT section in the transport packet t announces.
  void Read(const uint8_t* t, int pid) {
    if (!(t[1] & 0x40) || !(t[3] & 0x10)) return;  // no section starts here
    int off = 4;
    if (t[3] & 0x20) off += 1 + t[4];
    if (off >= Ts) return;
    off += 1 + t[off];  // the pointer field
    if (off + 12 > Ts) return;
    const uint8_t* s = t + off;
    const int end = std::min(off + 3 + ((s[1] & 0x0F) << 8 | s[2]) - 4, Ts);  // before the CRC
    if (pid == PatPid && s[0] == 0x00) {
      for (int q = off + 8; q + 4 <= end; q += 4) {
        const int p = (t[q + 2] & 0x1F) << 8 | t[q + 3];
        known.set(size_t(p));
        if (Be16(t + q) != 0) pmt.set(size_t(p));
      }
    } else if (pmt.test(size_t(pid)) && s[0] == 0x02) {
      havePmt = true;
      known.set(size_t((s[8] & 0x1F) << 8 | s[9]));  // the PCR's
      for (int q = off + 12 + ((s[10] & 0x0F) << 8 | s[11]); q + 5 <= end; q += 5 + ((t[q + 3] & 0x0F) << 8 | t[q + 4]))
        known.set(size_t((t[q + 1] & 0x1F) << 8 | t[q + 2]));
    }
  }
};

bool Head(const ReadAtFn& read, int64_t start) {
  uint8_t h[8];
  if (start < 0 || !ReadExact(read, start, h, 8) || !FirstPacket(h + 4)) return false;
  for (int k = 1; k < 3; ++k)
    if (!ReadExact(read, start + k * Packet + 4, h, 1) || h[0] != Sync) return false;
  return true;
}

}  // namespace

ByteExtent M2tsProbe(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  if (!Head(read, start)) return e;
  e.Kind = "MTS";
  e.Ext = "mts";
  e.End = start + 3 * Packet;
  return e;
}

ByteExtent M2tsExtent(const ReadAtFn& read, int64_t start) {
  ByteExtent e;
  if (!Head(read, start)) return e;
  e.Kind = "MTS";
  e.Ext = "mts";
  const auto tables = std::make_unique<Tables>();
  ByteCursor c(read);
  int64_t pos = start;
  for (int64_t k = 0;; ++k, pos += Packet) {
    e.End = pos;
    if (k == M2tsMaxPackets) {
      e.Incomplete = true;  // the walk's bound: what it has seen is kept
      return e;
    }
    uint8_t h[10];
    if (!c.Get(pos, h, sizeof h)) {
      // The source ends: at this packet's start, or inside it (the file cut short).
      if (Holds(read, pos + 1)) {
        e.End = SourceEnd(read, pos);
        e.Incomplete = true;
      }
      return e;
    }
    const uint8_t* t = h + 4;
    const int pid = PidOf(t);
    const int control = t[3] >> 4 & 3;
    if (t[0] != Sync || (t[1] & 0x80) || control == 0 || (tables->havePmt && !tables->known.test(size_t(pid))))
      return e;
    if ((control & 1) && pid != NullPid) {
      const bool discontinuity = (control & 2) && t[4] > 0 && (t[5] & 0x80);
      const int8_t prev = tables->cc[pid], cc = int8_t(t[3] & 0x0F);
      if (prev >= 0 && !discontinuity && cc != prev && cc != ((prev + 1) & 0x0F)) return e;
      tables->cc[pid] = cc;
    }
    if (!Holds(read, pos + Packet)) {
      e.End = SourceEnd(read, pos);
      e.Incomplete = true;
      return e;
    }
    if (pos > start && pos % SectorSize == 0 && FirstPacket(t)) e.Items.push_back(pos);
    if (pid == PatPid || tables->pmt.test(size_t(pid))) {
      uint8_t packet[Ts];
      if (ReadExact(read, pos + 4, packet, Ts)) tables->Read(packet, pid);
    }
  }
}

}  // namespace engine::formats
