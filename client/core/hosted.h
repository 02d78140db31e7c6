// Hosted: a component of the client together with the host it reaches the
// client through. The host is declared first, so that it outlives the
// component, which calls it until it is gone. Reads as the component
// (->, *, bool); the client makes both in its init methods. No lock.
#pragma once

#include <memory>

namespace voxharbor::core {

template <class Host, class Component>
struct Hosted {
  std::unique_ptr<Host> host;
  std::unique_ptr<Component> component;

  Component* operator->() const { return component.get(); }
  Component& operator*() const { return *component; }
  explicit operator bool() const { return component != nullptr; }
};

}  // namespace voxharbor::core
