/*
 * Checks and converts the two media a page can fetch. Sound arrives as JSON slices whose
 * hexadecimal samples are decoded here, joined by the caller and then wrapped by WavFile. A
 * picture is decoded from JSON to PGM bytes first, and PgmToBmp then checks those bytes and
 * rewrites them as a bitmap. Both output formats are built byte by byte through Put16 and Put32.
 */
#include "face/face_media.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "vslemu/text.h"

namespace vsl::face {
namespace {

using Json = nlohmann::json;

// Low byte first whatever the host's byte order, as WAV and BMP require: 0x1234 is written as 34
// 12.
void Put16(std::string *out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string *out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A missing field fails here, as do negative numbers and fractions; there are no defaults for a
// sound's format.
template <class T>
bool Unsigned(const Json &o, const char *name, T *out) {
  const auto it = o.find(name);
  if (it == o.end() || !it->is_number_unsigned()) return false;
  *out = it->get<T>();
  return true;
}

// The PGM header's next number, after whitespace and comment lines.
bool HeaderNumber(const std::string &s, std::size_t *at, uint32_t *out) {
  std::size_t i = *at;
  // A comment is skipped up to its newline, which the next turn then takes as whitespace.
  while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == '#')) {
    if (s[i] == '#')
      while (i < s.size() && s[i] != '\n') ++i;
    else
      ++i;
  }
  uint64_t v = 0;
  const std::size_t start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 6) v = v * 10 + (s[i++] - '0');
  // Six digits at most, so v stays below 1000000 and fits 32 bits. A seventh digit is refused;
  // otherwise 1234567 would be read as 123456 followed by 7. *at moves only on success.
  if (i == start || (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))) return false;
  *at = i;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::optional<SoundSlice> ParseSoundSlice(const std::string &text) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  SoundSlice s;
  const auto hex = j.find("hex");
  if (!Unsigned(j, "rate", &s.rate) || !Unsigned(j, "channels", &s.channels) || !Unsigned(j, "bits", &s.bits) ||
      !Unsigned(j, "bytes", &s.bytes) || !Unsigned(j, "offset", &s.offset) || hex == j.end() || !hex->is_string())
    return std::nullopt;
  if (s.rate < 1000 || s.rate > 192000 || s.channels < 1 || s.channels > 2 || (s.bits != 8 && s.bits != 16))
    return std::nullopt;
  if (!vslemu::ParseHexBytes(hex->get_ref<const std::string &>(), &s.samples)) return std::nullopt;
  // The offset is compared first so that the unsigned subtraction cannot wrap. With 100 bytes in
  // all and an offset of 90, at most 10 samples pass.
  if (s.offset > s.bytes || s.samples.size() > s.bytes - s.offset) return std::nullopt;
  return s;
}

std::string WavFile(uint32_t rate, uint32_t channels, uint32_t bits, const std::vector<uint8_t> &samples) {
  const uint32_t frame = channels * bits / 8;
  // Cuts a trailing partial frame: 16-bit stereo has 4-byte frames, so 10 sample bytes give 8 of
  // data. The zero test guards the division.
  const uint32_t data = frame == 0 ? 0 : static_cast<uint32_t>(samples.size() / frame * frame);
  std::string out = "RIFF";
  out.reserve(44 + data);
  // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes.
  Put32(&out, 36 + data);
  out += "WAVEfmt ";
  Put32(&out, 16);
  Put16(&out, 1);  // PCM
  Put16(&out, channels);
  Put32(&out, rate);
  // Bytes per second: 44100 frames of 4 bytes make 176400.
  Put32(&out, rate * frame);
  Put16(&out, frame);
  Put16(&out, bits);
  out += "data";
  Put32(&out, data);
  out.append(reinterpret_cast<const char *>(samples.data()), data);
  return out;
}

std::optional<std::string> ParseImageAnswer(const std::string &text) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto hex = j.find("hex");
  if (hex == j.end() || !hex->is_string()) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (!vslemu::ParseHexBytes(hex->get_ref<const std::string &>(), &bytes)) return std::nullopt;
  // Only the hexadecimal is checked here; whether the bytes are a picture is for PgmToBmp to find
  // out.
  return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> PgmToBmp(const std::string &pgm, std::string *why) {
  auto fail = [&](const char *text) -> std::optional<std::string> {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  if (pgm.size() < 2 || pgm[0] != 'P' || pgm[1] != '5') return fail("not a binary PGM picture");
  std::size_t at = 2;
  uint32_t width = 0, height = 0, maxval = 0;
  if (!HeaderNumber(pgm, &at, &width) || !HeaderNumber(pgm, &at, &height) || !HeaderNumber(pgm, &at, &maxval) ||
      at >= pgm.size() || !std::isspace(static_cast<unsigned char>(pgm[at])))
    return fail("the picture's header is malformed");
  ++at;  // the one whitespace character before the pixels
  if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    return fail("the picture's size is out of range");
  if (maxval == 0 || maxval > 255) return fail("only 8-bit grey pictures are shown");
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // An exact match, which the pixel loop below relies on to index pgm without further checks.
  if (pgm.size() - at != pixels) return fail("the picture's pixels do not match its size");

  // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 gives 8, a width of 8 stays 8.
  const uint32_t stride = (width + 3) & ~3u;
  // File header, info header and 256 palette entries of 4 bytes: the pixels start at byte 1078.
  const uint32_t offset = 14 + 40 + 256 * 4;
  const uint32_t imageBytes = stride * height;
  std::string out = "BM";
  out.reserve(offset + imageBytes);
  Put32(&out, offset + imageBytes);
  Put32(&out, 0);
  Put32(&out, offset);
  Put32(&out, 40);  // BITMAPINFOHEADER
  Put32(&out, width);
  Put32(&out, height);  // positive: rows bottom up
  Put16(&out, 1);
  Put16(&out, 8);
  Put32(&out, 0);  // BI_RGB
  Put32(&out, imageBytes);
  Put32(&out, 2835);  // 72 dpi
  Put32(&out, 2835);
  Put32(&out, 256);
  Put32(&out, 0);
  for (uint32_t i = 0; i < 256; ++i) {
    const char g = static_cast<char>(i);
    // Equal blue, green and red make entry i the grey i, so a pixel's index is also its
    // brightness.
    out += {g, g, g, '\0'};
  }
  // PGM rows run top down, so the last is written first. Testing before the decrement lets the
  // unsigned row reach 0 and stop without wrapping.
  for (uint32_t row = height; row-- > 0;) {
    const std::size_t from = at + static_cast<std::size_t>(row) * width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = static_cast<unsigned char>(pgm[from + x]);
      // Stretches a smaller range to 0..255: with maxval 15, a 7 becomes 7 * 255 / 15 = 119.
      // Values above maxval are clamped first, so the result still fits a byte.
      out.push_back(static_cast<char>(maxval == 255 ? v : std::min<uint32_t>(v, maxval) * 255 / maxval));
    }
    out.append(stride - width, '\0');
  }
  return out;
}

}  // namespace vsl::face
