// Kinds and sets shared by the controls, registered with the meta-object system so that a
// form description can name them ("[dtRemovable, dtCDROM]", "vsReport").
#pragma once

#include <QFlags>
#include <QObject>

namespace Ctrls {
Q_NAMESPACE

// Kinds of drive, in the order of the system's drive-type codes 0..6. Each kind is one bit,
// so that a set of kinds is their combination.
enum DriveTypeCode {
  dtUnknown = 1 << 0,
  dtNoRoot = 1 << 1,
  dtRemovable = 1 << 2,
  dtFixed = 1 << 3,
  dtRemote = 1 << 4,
  dtCDROM = 1 << 5,
  dtRAMDISK = 1 << 6,
};
Q_DECLARE_FLAGS(DriveTypeCodes, DriveTypeCode)
Q_FLAG_NS(DriveTypeCodes)

// The kind of a drive-type code; a code outside 0..6 is dtUnknown.
inline DriveTypeCode DriveTypeOfCode(int code) {
  return code >= 0 && code <= 6 ? static_cast<DriveTypeCode>(1 << code) : dtUnknown;
}

// Which objects of a folder a view lists.
enum ShellObjectType { otFolders = 1 << 0, otNonFolders = 1 << 1, otHidden = 1 << 2 };
Q_DECLARE_FLAGS(ShellObjectTypes, ShellObjectType)
Q_FLAG_NS(ShellObjectTypes)

// vsThumbnail: large cells with each picture file drawn small (Thumbnails.h).
enum ListViewStyle { vsIcon, vsSmallIcon, vsList, vsReport, vsThumbnail };
Q_ENUM_NS(ListViewStyle)

}  // namespace Ctrls

Q_DECLARE_OPERATORS_FOR_FLAGS(Ctrls::DriveTypeCodes)
Q_DECLARE_OPERATORS_FOR_FLAGS(Ctrls::ShellObjectTypes)

using Ctrls::DriveTypeCode;
using Ctrls::DriveTypeCodes;
using Ctrls::ShellObjectType;
using Ctrls::ShellObjectTypes;
using Ctrls::ListViewStyle;
using enum Ctrls::DriveTypeCode;
using enum Ctrls::ShellObjectType;
using enum Ctrls::ListViewStyle;
