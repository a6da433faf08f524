// The extent rules of the further kinds that cameras write: AVI (and the RIFF forms'
// dispatch between AVI and WebP), MPEG program and transport streams, Canon CRW and Minolta MRW. Pure
// functions over the byte accessor, bounded as the media rules are
// (engine/formats/MediaRules.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/formats/MediaRules.h"
#include "engine/formats/Rule.h"

namespace engine::formats {

// Bounds of the walks.
inline constexpr int64_t AviMaxChunks = int64_t{1} << 22;  // chunks of one AVI walked, its movi lists' included
inline constexpr int AviMaxForms = 4096;                   // OpenDML AVIX forms after the first

// AVI: "RIFF", size, "AVI ", then the LIST hdrl with its avih. The file is the form (size +
// 8) and the AVIX forms of OpenDML right after it, each ending where its own size says; the
// chunks of every form and of its movi lists are walked, so that a chunk header that is no
// chunk (overwritten) ends the file before it, as incomplete. Items: the payloads of the
// chunks (a Motion-JPEG frame) that begin at a sector start.
ByteExtent AviExtent(const ReadAtFn& read, int64_t start);

// The RIFF forms the run carves: AVI by its form type, else WebP (RiffExtent).
ByteExtent RiffFormExtent(const ReadAtFn& read, int64_t start);
// Its first look for a start inside another file's claim: an AVI's head and a form that the
// source holds whole; a WebP's extent.
ByteExtent RiffFormProbe(const ReadAtFn& read, int64_t start);

// MPEG program streams (.mpg, .mod): the pack start code 00 00 01 BA without its first
// zero, so that runs of zeros do not stop the search's skip.
inline constexpr StartSignature MpegPsSignatures[] = {{std::string_view("\x00\x01\xBA", 3), 1}};
inline constexpr int64_t MpegPsMaxUnits = int64_t{1} << 26;  // packs and packets of one stream walked

// An MPEG-1 or MPEG-2 program stream: a pack header with a system header after it, then
// packs and their packets (00 00 01 and a stream id of BB or more, with a 16-bit length)
// one after another, to the end code 00 00 01 B9 (taken with the file) or to the first
// bytes that are none of these. A pack whose clock reference goes back begins another
// recording: the file ends before it. A packet cut by the end of the source, or a walk that
// meets its bound, leaves the file short. Items: the packs with a system header (where such
// a stream may start) at sector starts.
ByteExtent MpegPsExtent(const ReadAtFn& read, int64_t start);
// The head alone: the first pack and its system header.
ByteExtent MpegPsProbe(const ReadAtFn& read, int64_t start);

// MPEG transport streams of 192-byte packets (AVCHD .mts, .m2ts): a 4-byte arrival stamp,
// then the 188-byte packet with its sync byte 47; the first packet a PAT (PID 0) or an SDT
// (PID 0x11) that starts a section.
inline constexpr StartSignature M2tsSignatures[] = {{std::string_view("\x47\x40\x00", 3), 4},
                                                    {std::string_view("\x47\x40\x11", 3), 4}};
inline constexpr int64_t M2tsMaxPackets = int64_t{1} << 28;

// The packets one after another while each has its sync byte, no error flag, a PID that
// the stream's PAT and PMTs announce (or one of the reserved tables' and the null PID),
// and, for a PID seen before, the next continuity count (or a repeat): the first packet
// that breaks this ends the file before it (the next recording's PAT breaks the count).
// A packet cut by the end of the source, or a walk that meets its bound, leaves the file
// short. Items: the packets at sector starts that could begin such a stream.
ByteExtent M2tsExtent(const ReadAtFn& read, int64_t start);
// The head alone: three packets in sync, the first a PAT or SDT.
ByteExtent M2tsProbe(const ReadAtFn& read, int64_t start);

// Canon CRW: the header's byte order, length and "HEAPCCDR".
inline constexpr StartSignature CrwSignatures[] = {{std::string_view("II\x1A\0\0\0HEAPCCDR", 14), 0}};
inline constexpr int64_t CrwMaxSize = int64_t{128} << 20;  // bytes looked through for the root table
inline constexpr int CrwMaxEntries = 255;                  // records of one heap's table

// The header, then the root heap up to the end whose last four bytes point back at its
// table (engine/formats/Crw.cpp). No such end before the source's end or the bound: the
// file is kept to there, as short.
ByteExtent CrwExtent(const ReadAtFn& read, int64_t start);

// Minolta MRW: "\0MRM" and the first byte of its blocks' length (files of less than 16 MiB
// of blocks), found from its "RM", which shares a bit of the search's skip with "RI".
inline constexpr StartSignature MrwSignatures[] = {{std::string_view("RM\0", 3), 2}};
inline constexpr int MrwMaxBlocks = 64;  // blocks before the raw data

// The blocks, then the raw data that the PRD block sizes (engine/formats/Mrw.cpp).
ByteExtent MrwExtent(const ReadAtFn& read, int64_t start);

}  // namespace engine::formats
