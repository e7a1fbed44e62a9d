// One reference to a GObject, released when the handle goes: the GTK layer's
// owned objects live in these rather than beside a g_object_unref somewhere
// below.
#pragma once

#include <glib-object.h>

#include <utility>

namespace folvane::platform::gtk {

template <class T> class GObjectPtr {
public:
  GObjectPtr() = default;

  // Takes over a reference the caller was given (a constructor's result, a
  // getter documented "transfer full").
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Takes a reference of its own to an object someone else keeps alive.
  static GObjectPtr ref(T* object) {
    return GObjectPtr(object == nullptr ? nullptr : static_cast<T*>(g_object_ref(object)));
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Hands the reference on to code that releases it itself (a callback's data).
  T* release() { return std::exchange(object_, nullptr); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) {
      g_object_unref(object);
    }
  }

  // Where a function fills in an object through a pointer; any held one goes first.
  T** out() {
    reset();
    return &object_;
  }

private:
  explicit GObjectPtr(T* object) : object_(object) {}

  T* object_ = nullptr;
};

} // namespace folvane::platform::gtk
