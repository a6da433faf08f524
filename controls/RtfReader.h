// The rich-text reader behind the viewer (RichTextView.h) and the code page its bytes
// are in.
#pragma once

#include <QChar>

#include <cstdint>
#include <string>

class QTextDocument;

// Reads a rich-text document (groups, paragraphs, bold, italic, underline, font sizes and
// names, the colour table, \'hh and \u escapes; unknown control words are ignored) into
// doc, replacing its content. False, with doc untouched, when the bytes are not rich text.
bool ReadRichText(const std::string& bytes, QTextDocument* doc);

// A byte of code page 1252 as a character (0x80..0x9F differ from Latin-1).
QChar FromCp1252(uint8_t byte);
