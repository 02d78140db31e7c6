// CHandle owns an object of a C library and releases it with that
// library's own function, e.g. CHandle<SSL, SSL_free>, so no file needs a
// deleter struct of its own.
#pragma once

#include <memory>

namespace voxharbor::base {

template <auto Release>
struct CRelease {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, CRelease<Release>>;

}  // namespace voxharbor::base
