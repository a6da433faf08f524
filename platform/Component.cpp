/*
 * Keeps both sides of the ownership link in step: a component joins its owner's list when
 * constructed and leaves it when destroyed.
 */
#include "platform/Component.h"

#include <algorithm>

namespace platform {

Component::Component(Component* owner) : owner_(owner) {
  if (owner_) owner_->Insert(this);
}

Component::~Component() {
  // Owned components are freed last-created first; each one unlinks itself.
  while (!owned_.empty()) delete owned_.back();
  if (owner_) owner_->Remove(this);
}

// Searches direct children only; the earliest created wins a shared name.
Component* Component::FindComponent(const std::string& name) const {
  for (Component* c : owned_)
    if (c->Name() == name) return c;
  return nullptr;
}

void Component::Remove(Component* c) {
  auto it = std::find(owned_.begin(), owned_.end(), c);
  if (it != owned_.end()) owned_.erase(it);
}

}  // namespace platform
