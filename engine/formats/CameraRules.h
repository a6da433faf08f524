// The extent rules of the further kinds that cameras write: AVI (and the RIFF forms'
// dispatch between AVI and WebP), MPEG program and transport streams, QuickTime movies that
// begin without an ftyp box, and the older RAW kinds. Pure functions over the byte accessor,
// bounded as the media rules are (engine/formats/MediaRules.h).
#pragma once

#include <cstdint>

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

}  // namespace engine::formats
