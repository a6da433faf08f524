// The component base: a component may own others and frees them when it goes.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Component {
 public:
  explicit Component(Component* owner = nullptr);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Component* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::vector<Component*>& Components() const { return owned_; }
  int ComponentCount() const { return static_cast<int>(owned_.size()); }
  // The owned component of that name, or null.
  Component* FindComponent(const std::string& name) const;

 private:
  void Insert(Component* c) { owned_.push_back(c); }
  void Remove(Component* c);

  Component* owner_ = nullptr;
  std::string name_;
  std::vector<Component*> owned_;
};

}  // namespace platform
