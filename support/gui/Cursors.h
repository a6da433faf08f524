// The screen's cursor table, the three custom cursors, and the system fonts and metrics
// the message dialog measures with.
#pragma once

#include <QCursor>
#include <QFont>
#include <QImage>

#include <string>

// Cursor numbers: the toolkit's stock ones are 0 and below, the program's own above 0.
constexpr int crDefault = 0;
constexpr int crNone = -1;
constexpr int crArrow = -2;
constexpr int crCross = -3;
constexpr int crIBeam = -4;
constexpr int crSizeNESW = -6;
constexpr int crSizeNS = -7;
constexpr int crSizeNWSE = -8;
constexpr int crSizeWE = -9;
constexpr int crUpArrow = -10;
constexpr int crHourGlass = -11;
constexpr int crDrag = -12;
constexpr int crNoDrop = -13;
constexpr int crHSplit = -14;
constexpr int crVSplit = -15;
constexpr int crNo = -18;
constexpr int crAppStart = -19;
constexpr int crHelp = -20;
constexpr int crHandPoint = -21;
constexpr int crSizeAll = -22;
constexpr int crHMove = 1;   // open hand, hot spot 12,6
constexpr int crHPoint = 2;  // pointing hand, hot spot 12,6
constexpr int crPick = 3;    // eyedropper, hot spot 3,30

// The cursor of that number; the arrow for a number the table lacks.
QCursor ScreenCursor(int id);
void SetScreenCursor(int id, const QCursor& cursor);
// "crHPoint" -> 2 and the like; false for an unknown name.
bool CursorFromIdent(const std::string& ident, int* id);

// The 32x32 monochrome pictures of the custom cursors: black outline, white inside,
// transparent around (ARGB32), and their hot spots.
QImage CustomCursorImage(int id);
QPoint CustomCursorHotSpot(int id);
// Puts crHMove, crHPoint and crPick into the table; needs a QGuiApplication.
void InitCustomCursors();

// Fonts and metrics, process-wide, set by InitSystemFonts from the desktop's fonts.
extern QFont MessageFont;
extern QFont CaptionFont;
extern int CaptionButtonWidth;
// Sets the three values above and maps the designers' font names ("MS Sans Serif" ...) to
// the desktop's sans-serif font. Needs a QGuiApplication.
void InitSystemFonts();
