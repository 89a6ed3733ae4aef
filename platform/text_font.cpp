// PSF as the Linux console's font loader reads it: a small header, the glyph bitmaps, and an
// optional table that lists, glyph after glyph, the characters each one draws.
#include "platform/text_font.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr std::uint8_t psf1_magic[2] = {0x36, 0x04};
constexpr std::uint8_t psf1_512_glyphs = 0x01;
constexpr std::uint8_t psf1_has_table = 0x02;
constexpr std::uint8_t psf1_has_table_too = 0x04;
constexpr std::uint16_t psf1_separator = 0xFFFF;
constexpr std::uint16_t psf1_sequence = 0xFFFE;

constexpr std::uint8_t psf2_magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::uint32_t psf2_has_table = 0x01;
constexpr std::uint8_t psf2_separator = 0xFF;
constexpr std::uint8_t psf2_sequence = 0xFE;

// A font file is small; one that claims more is not a font.
constexpr std::size_t file_limit = 4 << 20;

struct GzClose {
  void operator()(gzFile file) const { gzclose(file); }
};

bool read_whole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  // gzread passes a file that is not compressed through as it is.
  const std::unique_ptr<gzFile_s, GzClose> file(gzopen(path.c_str(), "rb"));
  if (!file) {
    error = std::strerror(errno != 0 ? errno : ENOENT);
    return false;
  }
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    const int n = gzread(file.get(), chunk.data(), chunk.size());
    if (n < 0) {
      int code = 0;
      error = gzerror(file.get(), &code);
      return false;
    }
    if (n == 0) return true;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    if (bytes.size() > file_limit) {
      error = "too large for a console font";
      return false;
    }
  }
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One code point of UTF-8 from the table, or nothing for a broken sequence.
std::optional<char32_t> next_utf8(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t lead = *p++;
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0) return std::nullopt;
  char32_t code = lead & (0x3F >> more);
  for (; more > 0; --more) {
    if (p == end || (*p & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (*p++ & 0x3F);
  }
  return code;
}

bool read_psf1(const std::vector<std::uint8_t>& bytes, TextFont& font, std::string& error) {
  const std::uint8_t mode = bytes[2];
  const std::uint8_t height = bytes[3];
  if (height != glyph_height) {
    error = "its glyphs are not 16 pixels high";
    return false;
  }
  const std::size_t count = (mode & psf1_512_glyphs) != 0 ? 512 : 256;
  const std::size_t start = 4;
  if (bytes.size() < start + count * glyph_height) {
    error = "it ends inside its glyphs";
    return false;
  }
  font.glyphs.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(font.glyphs[i].data(), &bytes[start + i * glyph_height], glyph_height);
  }
  if ((mode & (psf1_has_table | psf1_has_table_too)) == 0) return true;
  std::size_t at = start + count * glyph_height;
  for (std::uint32_t glyph = 0; glyph < count && at + 1 < bytes.size(); ++glyph) {
    bool in_sequence = false;
    for (; at + 1 < bytes.size(); at += 2) {
      const std::uint16_t code = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
      if (code == psf1_separator) {
        at += 2;
        break;
      }
      // A sequence (a letter and its combining accents) draws nothing alone.
      if (code == psf1_sequence) in_sequence = true;
      if (!in_sequence) font.by_code.try_emplace(code, glyph);
    }
  }
  return true;
}

bool read_psf2(const std::vector<std::uint8_t>& bytes, TextFont& font, std::string& error) {
  if (bytes.size() < 32) {
    error = "it ends inside its header";
    return false;
  }
  const std::uint32_t header_size = le32(&bytes[8]);
  const std::uint32_t flags = le32(&bytes[12]);
  const std::uint32_t count = le32(&bytes[16]);
  const std::uint32_t glyph_bytes = le32(&bytes[20]);
  const std::uint32_t height = le32(&bytes[24]);
  const std::uint32_t width = le32(&bytes[28]);
  if (width != glyph_width || height != glyph_height || glyph_bytes != glyph_height) {
    error = "its glyphs are not 8x16";
    return false;
  }
  // The count and header size come from the file: bounded by the file's own size before they
  // size anything, so a header that lies cannot make us read past the end.
  if (header_size > bytes.size() || count > (bytes.size() - header_size) / glyph_height) {
    error = "it ends inside its glyphs";
    return false;
  }
  font.glyphs.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(font.glyphs[i].data(), &bytes[header_size + i * glyph_height], glyph_height);
  }
  if ((flags & psf2_has_table) == 0) return true;
  const std::uint8_t* p = bytes.data() + header_size + std::size_t{count} * glyph_height;
  const std::uint8_t* end = bytes.data() + bytes.size();
  for (std::uint32_t glyph = 0; glyph < count && p < end; ++glyph) {
    bool in_sequence = false;
    while (p < end) {
      if (*p == psf2_separator) {
        ++p;
        break;
      }
      if (*p == psf2_sequence) {
        in_sequence = true;
        ++p;
        continue;
      }
      const std::optional<char32_t> code = next_utf8(p, end);
      if (code && !in_sequence) font.by_code.try_emplace(*code, glyph);
    }
  }
  return true;
}

}  // namespace

const Glyph* TextFont::find(char32_t code) const {
  if (by_code.empty()) return code < glyphs.size() ? &glyphs[code] : nullptr;
  const auto found = by_code.find(code);
  return found != by_code.end() ? &glyphs[found->second] : nullptr;
}

std::optional<TextFont> read_text_font(const std::string& path, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!read_whole(path, bytes, error)) return std::nullopt;
  TextFont font;
  bool read = false;
  if (bytes.size() >= 4 && bytes[0] == psf1_magic[0] && bytes[1] == psf1_magic[1]) {
    read = read_psf1(bytes, font, error);
  } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), psf2_magic, 4) == 0) {
    read = read_psf2(bytes, font, error);
  } else {
    error = "not a PSF console font";
  }
  if (!read) return std::nullopt;
  return font;
}

}  // namespace platform
