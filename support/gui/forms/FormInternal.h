// What the files of the form reader share: the tree a description is read into, the byte
// codes of the binary form, and the class registry. Not for use outside the reader.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "support/gui/forms/Form.h"

namespace forms {

// Value type bytes of the binary form.
enum : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaDouble = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaNil = 13,
  vaCollection = 14,
  vaInt64 = 19,
  vaUTF8String = 20,
};

inline constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

// Nesting deeper than this is no form anybody wrote; the readers refuse it before the
// stack overflows.
inline constexpr int kMaxDepth = 200;

// One object of a description, with its properties and nested objects.
struct FormObject {
  std::string className;
  std::string name;
  std::vector<FormProperty> props;
  std::vector<FormObject> children;
};

// Text form -> tree; raises EFormReadError with the line number.
FormObject ParseFormText(const std::string& text);
// Tree -> text form.
std::string FormTextOf(const FormObject& root);
// Binary form (signature first) -> tree; raises EFormReadError.
FormObject ParseFormBinary(platform::ByteStream& in);
// Tree -> binary form, signature first; raises EFormReadError for a name over 255 bytes.
void WriteFormBinary(platform::ByteStream& out, const FormObject& root);

// The registered classes and holder classes, process-wide.
struct Registry {
  std::mutex lock;
  std::map<std::string, ComponentFactory> classes;
  std::map<std::string, HolderClass> holders;
};
Registry& ClassRegistry();

}  // namespace forms
