// Libraries loaded when first used instead of at start-up: the gateway starts
// once per request, and a library it links is loaded, with every library it
// needs in turn, by each request whether the request uses it or not.
#ifndef VELTRO_PLATFORM_SHARED_LIBRARY_H_
#define VELTRO_PLATFORM_SHARED_LIBRARY_H_

#include <mutex>
#include <string>

namespace veltro {

// An opened library; it stays loaded for the rest of the process.
class SharedLibrary {
 public:
  // Opens `soname` with every symbol bound now and none made global; false
  // when it cannot be loaded.
  bool Open(const std::string& soname);

  // Points `*function` at the library's function `name`; false when the
  // library has none.
  template <typename T>
  bool Bind(const char* name, T* function) const {
    *function = reinterpret_cast<T>(Find(name));
    return *function != nullptr;
  }

 private:
  void* Find(const char* name) const;

  void* handle_ = nullptr;
};

// A table of functions from a library loaded on first use. `bind` fills the
// table from the opened library (and may set the library up); false when it
// cannot.
template <typename Api>
class LazyLibrary {
 public:
  using Binder = bool (*)(const SharedLibrary& library, Api* api);

  LazyLibrary(std::string soname, Binder bind) : soname_(std::move(soname)), bind_(bind) {}

  // The table, loaded on the first call; null when the library or one of its
  // functions cannot be found, then and on every later call.
  const Api* Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tried_) {
      tried_ = true;
      SharedLibrary library;
      loaded_ = library.Open(soname_) && bind_(library, &api_);
    }
    return loaded_ ? &api_ : nullptr;
  }

  // The name the library is looked for under, for messages.
  std::string soname() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return soname_;
  }

  // Test seam: the next Get looks for `soname` afresh.
  void ResetForTest(const std::string& soname) {
    std::lock_guard<std::mutex> lock(mutex_);
    soname_ = soname;
    tried_ = false;
    loaded_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::string soname_;
  Binder bind_;
  bool tried_ = false;
  bool loaded_ = false;
  Api api_{};
};

}  // namespace veltro

#endif  // VELTRO_PLATFORM_SHARED_LIBRARY_H_
