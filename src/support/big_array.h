// A fixed-size array of plain records for the million-element passes of one call. Its memory is
// left untouched until the parallel passes write it: fresh pages faulted in from one thread cost
// more than the work done on them.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "support/for_each_position.h"
#include "support/huge_pages.h"

namespace morv {

template <typename T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  BigArray() = default;
  explicit BigArray(size_t size) : data_(allocate(size)), size_(size) {}

  // Every element set to `value`, written on the pool.
  static BigArray filled(size_t size, const T& value) {
    BigArray array(size);
    for_each_position(size, [&](size_t i) { new (&array.data_[i]) T(value); });
    return array;
  }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  operator std::span<const T>() const { return {data(), size_}; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };

  static T* allocate(size_t size) {
    if (size == 0) return nullptr;
    void* memory = std::malloc(size * sizeof(T));
    if (!memory) throw std::bad_alloc();
    advise_huge_pages(memory, size * sizeof(T));
    return static_cast<T*>(memory);
  }

  std::unique_ptr<T[], Free> data_;
  size_t size_ = 0;
};

}  // namespace morv
