// Building blocks of the records that cross a driver boundary. The naming
// and layout rules of this tree are in protocol/README.md.
//
// A driver record is a fixed byte layout that the library and a driver both
// read: little-endian, DWORD fields, and here and there a field that holds a
// pointer into the caller's memory (a name, an output buffer) that the driver
// follows in place. On the terminal that field is 32 bits wide. On a 64-bit
// host the library and the emulated driver share one address space of 64-bit
// pointers, so the field has to be pointer-sized there or it could not carry
// the address at all; every other field keeps the terminal's width.
//
// Each record therefore states its layout twice over:
//   VSL_RECORD_SIZE / VSL_RECORD_OFFSET        the terminal's layout, checked
//                                              when pointers are 32 bits (the
//                                              ARM build); a record with a
//                                              DevicePtr uses these.
//   VSL_RECORD_SIZE_ALL / VSL_RECORD_OFFSET_ALL a record without pointer
//                                              fields has one layout on every
//                                              target, checked everywhere.
// A wrong number or a field of the wrong width breaks the build that checks
// it, so a record can never drift from what the driver reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vsl::proto {

// A pointer held in a record field: 32 bits on the terminal, pointer-sized on
// a 64-bit host.
using DevicePtr = std::conditional_t<sizeof(void *) == 4, std::uint32_t, std::uintptr_t>;

static_assert(sizeof(DevicePtr) == sizeof(void *), "a DevicePtr must carry a whole address");

// Records are read field by field as the terminal stores them; a host of the
// other byte order would need explicit conversions everywhere.
static_assert(std::endian::native == std::endian::little, "driver records are little-endian");

inline DevicePtr ToDevicePtr(const void *address) noexcept {
  return static_cast<DevicePtr>(reinterpret_cast<std::uintptr_t>(address));
}

template <typename T>
T *FromDevicePtr(DevicePtr value) noexcept {
  return reinterpret_cast<T *>(static_cast<std::uintptr_t>(value));
}

// True when this build has the terminal's pointer width, so the terminal's
// layout of records with pointer fields is the one compiled here.
inline constexpr bool kTerminalPointerWidth = sizeof(void *) == 4;

}  // namespace vsl::proto

// A record is copied as bytes in and out of drivers and queues: it must have
// a plain layout (offsetof is only meaningful then) and no hidden state.
#define VSL_RECORD_PLAIN_(Type)                                                                         \
  static_assert(::std::is_standard_layout_v<Type> && ::std::is_trivially_copyable_v<Type>,               \
                #Type " must be a plain record")

#define VSL_RECORD_SIZE(Type, size32)                                                                   \
  VSL_RECORD_PLAIN_(Type);                                                                              \
  static_assert(!::vsl::proto::kTerminalPointerWidth || sizeof(Type) == (size32),                       \
                "size of " #Type " on the terminal is not " #size32)

#define VSL_RECORD_OFFSET(Type, field, offset32)                                                        \
  static_assert(!::vsl::proto::kTerminalPointerWidth || offsetof(Type, field) == (offset32),            \
                "offset of " #Type "::" #field " on the terminal is not " #offset32)

#define VSL_RECORD_SIZE_ALL(Type, size)                                                                 \
  VSL_RECORD_PLAIN_(Type);                                                                              \
  static_assert(sizeof(Type) == (size), "size of " #Type " is not " #size)

#define VSL_RECORD_OFFSET_ALL(Type, field, offset)                                                      \
  static_assert(offsetof(Type, field) == (offset), "offset of " #Type "::" #field " is not " #offset)
