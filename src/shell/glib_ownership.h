// Ownership of GLib and JavaScriptCore values handed between the shell and the web view.
#pragma once

#include <glib.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <utility>

namespace morv::shell {

// Bytes that own `text`: handed to the web view without a copy.
inline GBytes* bytes_taking(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct ValueUnref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};
using OwnedBytes = std::unique_ptr<GBytes, BytesUnref>;
using OwnedValue = std::unique_ptr<JSCValue, ValueUnref>;

}  // namespace morv::shell
