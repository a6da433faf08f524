// Files the card's file system still maps, taken whole: the listing of the file-system
// layer, judged by content (the carving rules on the file's own bytes, read through its
// runs), with names from the card made safe for the target folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/Registry.h"
#include "engine/formats/Rule.h"
#include "filesystem/Listing.h"

namespace engine {

class TargetFolder;

// One component of a name from the card as the target folder takes it: control bytes, '/',
// '\\' and the characters FAT and NTFS targets refuse ("*:<>?|) become '_', "." and ".."
// become "_." and "_..", trailing dots and spaces go, an empty part is "_", and a part is cut
// to 255 bytes (not inside a UTF-8 character). escaped tells whether anything changed.
std::string SafeNamePart(const std::string& raw, bool& escaped);
// folder/name from the card as a relative path below the target, each component made safe
// (empty components dropped).
std::string SafeCardPath(const std::string& folder, const std::string& name, bool& escaped);

// Reads a file's own bytes, position 0 being its first, through its runs in the source.
formats::ReadAtFn ReadThroughRuns(const formats::ReadAtFn& source, std::vector<filesystem::Run> runs);

struct MappedFile {
  filesystem::Entry entry;
  std::string path;      // below the target folder, made safe
  bool escaped = false;  // the card's folder or name was changed on the way
  std::string kind;      // as the carving rule names the content ("JPEG", "MP4", ...)
  std::string ext;
};

struct MappedFiles {
  std::vector<MappedFile> files;
  // The bytes the judgement may read (twice the media and 64 MiB) or copy (the media and
  // 64 MiB) ran out: the entries after that point were not taken. Told, never silent.
  bool boundReached = false;
};

// The entries the run takes whole, the live ones first, each in listing order: runs known,
// not empty, first bytes a start of a rule of kinds whose file lies whole inside the entry's
// bytes. A deleted entry only where that rule's extent ends exactly at the entry's size (the
// file system no longer vouches for its runs, so the structure must) and no other deleted
// entry begins at its first byte (its name is then not known). One entry for each first
// byte in the source.
MappedFiles TakeMappedFiles(const filesystem::Listing& listing, const formats::ReadAtFn& source,
                            formats::KindSet kinds);

// Copies file's bytes into a new file below target at its path, or path with -1, -2, ...
// before the extension when that name is taken, folders made as needed, modification time
// set. *written gets the name used. false with *error (errno) when it could not be written;
// a file begun is removed.
bool CopyMappedFile(const TargetFolder& target, const formats::ReadAtFn& source, const MappedFile& file,
                    std::string* written, int* error);

}  // namespace engine
