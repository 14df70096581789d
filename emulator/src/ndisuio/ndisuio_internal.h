// What the adapter driver's pieces share: the [[adapter]] reader and the
// driver's factory.
#pragma once

#include <string>
#include <vector>

#include "vslemu/ndisuio.h"
#include "vslemu/profile.h"

namespace vslemu::ndisuio {

// Longest adapter name and description, in characters without the terminator.
inline constexpr std::size_t kMaxNameChars = vsl::proto::ndisuio::kMaxDeviceNameChars - 1;

// The profile's [[adapter]] entries in order. False, with every problem in
// `error` ("file:line:column: what" a line), for a bad entry.
bool ReadAdapters(const Profile &profile, std::vector<AdapterInfo> *adapters, std::string *error);

// Case-blind comparison of adapter names (ASCII letters only, as NDIS does).
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace vslemu::ndisuio
