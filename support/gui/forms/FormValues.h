// The values of a form description as the reader hands them to setters: shared by the
// reader (Form.h) and the standard controls, which take the common control properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One value of a description, as the reader hands it to a setter.
struct FormProperty;
struct FormValue {
  enum class Kind { Int, Double, String, Ident, Bool, Set, Binary, List, Collection, Nil };
  Kind kind = Kind::Nil;
  int64_t Int = 0;
  double Double = 0;
  bool Bool = false;
  std::string Text;                                  // String (UTF-8) and Ident
  std::vector<std::string> Set;                      // [a, b]
  std::vector<uint8_t> Bytes;                        // { hex }
  std::vector<FormValue> List;                   // ( v v v )
  std::vector<std::vector<FormProperty>> Items;  // < item ... end >
};
struct FormProperty {
  std::string Name;  // may be dotted: "Font.Name", "Items.Strings"
  FormValue Value;
};
