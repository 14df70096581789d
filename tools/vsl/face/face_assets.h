// The page's files, compiled into vsl (nothing is fetched at run time).
#pragma once

#include <cstddef>
#include <vector>

namespace vsl::face {

struct Asset {
  const char *name;  // "index.html", "face.js", ...
  const unsigned char *data;
  std::size_t size;
  const char *type;  // its Content-Type
};

const std::vector<Asset> &Assets();

}  // namespace vsl::face
