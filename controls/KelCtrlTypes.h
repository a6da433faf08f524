// Kinds and sets shared by the controls, registered with the meta-object system so that a
// form description can name them ("[dtRemovable, dtCDROM]", "vsReport").
#pragma once

#include <QFlags>
#include <QObject>

namespace KelCtrls {
Q_NAMESPACE

// Kinds of drive, in the order of the system's drive-type codes 0..6. Each kind is one bit,
// so that a set of kinds is their combination.
enum TKelDriveType {
  dtUnknown = 1 << 0,
  dtNoRoot = 1 << 1,
  dtRemovable = 1 << 2,
  dtFixed = 1 << 3,
  dtRemote = 1 << 4,
  dtCDROM = 1 << 5,
  dtRAMDISK = 1 << 6,
};
Q_DECLARE_FLAGS(TKelDriveTypes, TKelDriveType)
Q_FLAG_NS(TKelDriveTypes)

// The kind of a drive-type code; a code outside 0..6 is dtUnknown.
inline TKelDriveType DriveTypeOfCode(int code) {
  return code >= 0 && code <= 6 ? static_cast<TKelDriveType>(1 << code) : dtUnknown;
}

// Which objects of a folder a view lists.
enum TShellObjectType { otFolders = 1 << 0, otNonFolders = 1 << 1, otHidden = 1 << 2 };
Q_DECLARE_FLAGS(TShellObjectTypes, TShellObjectType)
Q_FLAG_NS(TShellObjectTypes)

// vsThumbnail: large cells with each picture file drawn small (KelThumbnails.h).
enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport, vsThumbnail };
Q_ENUM_NS(TViewStyle)

}  // namespace KelCtrls

Q_DECLARE_OPERATORS_FOR_FLAGS(KelCtrls::TKelDriveTypes)
Q_DECLARE_OPERATORS_FOR_FLAGS(KelCtrls::TShellObjectTypes)

using KelCtrls::TKelDriveType;
using KelCtrls::TKelDriveTypes;
using KelCtrls::TShellObjectType;
using KelCtrls::TShellObjectTypes;
using KelCtrls::TViewStyle;
using enum KelCtrls::TKelDriveType;
using enum KelCtrls::TShellObjectType;
using enum KelCtrls::TViewStyle;
