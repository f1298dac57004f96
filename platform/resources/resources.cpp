/*
 * Serves icons compiled into the program and decodes .ico data into top-down ARGB pixels.
 * LoadIconA turns a name into a handle from a fixed table; IconFileBytes turns the handle back
 * into the raw bytes, and IconImages passes those to DecodeIco. DecodeIco checks the directory and
 * hands each image's slice to DecodeImage, which checks all sizes before it touches a pixel.
 */
#include "platform/resources/resources.h"

#include <cstring>

#include "platform/resources/resource_data.h"

namespace {

struct IconResource {
  const char* Name;
  HICON Handle;
  const unsigned char* Data;
  const unsigned* Size;
};

// Handles of built-in icons sit in a range of their own, away from 0.
const IconResource IconTable[] = {
    {"MAINICON", 0x7E000001u, MainIconIco, &MainIconIcoSize},
};

bool SameName(const char* A, const char* B) {
  for (; *A && *B; ++A, ++B) {
    char a = *A, b = *B;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  // Equal only if both strings ended together: "MAIN" does not match "MAINICON".
  return *A == *B;
}

const IconResource* FindByHandle(HICON Icon) {
  for (const auto& r : IconTable)
    if (r.Handle == Icon) return &r;
  return nullptr;
}

// Little-endian, without a bounds check: callers make sure that the bytes exist.
std::uint32_t Read16(std::span<const unsigned char> D, std::size_t At) {
  return D[At] | (D[At + 1] << 8);
}

std::uint32_t Read32(std::span<const unsigned char> D, std::size_t At) {
  return D[At] | (D[At + 1] << 8) | (D[At + 2] << 16) | (static_cast<std::uint32_t>(D[At + 3]) << 24);
}

bool DecodeImage(std::span<const unsigned char> D, IconImage& Out) {
  if (D.size() < 40 || Read32(D, 0) < 40) return false;
  std::size_t headerSize = Read32(D, 0);
  auto width = static_cast<std::int32_t>(Read32(D, 4));
  // The stored height counts the colour rows and the mask rows together, so a 32-pixel image says
  // 64 and an odd number is refused.
  auto height2 = static_cast<std::int32_t>(Read32(D, 8));
  unsigned bits = Read16(D, 14);
  if (Read32(D, 16) != 0) return false;  // compressed images are not used here
  if (width <= 0 || width > 256 || height2 <= 0 || height2 % 2 != 0 || height2 / 2 > 256) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 32) return false;
  int height = height2 / 2;
  std::size_t colours = 0;
  if (bits <= 8) {
    colours = Read32(D, 32);
    // A count of zero, or one too large for the depth, means the full palette: 16 entries at 4
    // bits.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
  }
  // Rows are padded to whole 32-bit words. At width 20 and 4 bits, 80 bits take 12 bytes; the
  // 1-bit mask row takes 4.
  std::size_t xorRow = ((width * bits + 31) / 32) * 4;
  std::size_t andRow = ((width + 31) / 32) * 4;
  std::size_t palette = headerSize;
  std::size_t xorAt = palette + colours * 4;
  std::size_t andAt = xorAt + xorRow * height;
  // Palette, colour rows and mask follow one another, so checking the end of the mask covers all
  // three, and the loops below index without further tests. A 32-bit image must carry the mask
  // too, although its pixels do not use it.
  if (headerSize > D.size() || andAt + andRow * height > D.size()) return false;

  Out.Width = width;
  Out.Height = height;
  Out.Colours = bits <= 8 ? static_cast<int>(1u << bits) : 0;
  Out.Argb.assign(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    std::size_t row = static_cast<std::size_t>(height - 1 - y);  // stored bottom-up
    const unsigned char* px = D.data() + xorAt + row * xorRow;
    const unsigned char* mask = D.data() + andAt + row * andRow;
    for (int x = 0; x < width; ++x) {
      std::uint32_t argb;
      if (bits == 32) {
        const unsigned char* p = px + x * 4;
        argb = (static_cast<std::uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
      } else {
        // The leftmost pixel sits in the highest bits: at 4 bits, byte 0x3A holds index 3, then
        // 10.
        unsigned index;
        if (bits == 8) index = px[x];
        else if (bits == 4) index = (px[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        else index = (px[x / 8] >> (7 - x % 8)) & 1;
        // Keeps the palette read in bounds when a short palette is indexed past its end.
        if (index >= colours) index = 0;
        const unsigned char* c = D.data() + palette + index * 4;
        argb = 0xFF000000u | (c[2] << 16) | (c[1] << 8) | c[0];
        if (mask[x / 8] & (0x80 >> (x % 8))) argb = 0;
      }
      Out.Argb[static_cast<std::size_t>(y) * width + x] = argb;
    }
  }
  return true;
}

}  // namespace

HICON LoadIconA(HINSTANCE, LPCSTR Name) {
  // Such a pointer value is an integer id or null and must not be dereferenced.
  if (reinterpret_cast<std::uintptr_t>(Name) < 0x10000) return 0;
  for (const auto& r : IconTable)
    if (SameName(r.Name, Name)) return r.Handle;
  return 0;
}

std::span<const unsigned char> IconFileBytes(HICON Icon) {
  const IconResource* r = FindByHandle(Icon);
  if (!r) return {};
  return {r->Data, *r->Size};
}

std::vector<IconImage> IconImages(HICON Icon) {
  std::vector<IconImage> images;
  // The result can be ignored: an unknown handle gives no bytes, and DecodeIco leaves the list
  // empty on failure.
  DecodeIco(IconFileBytes(Icon), images);
  return images;
}

bool DecodeIco(std::span<const unsigned char> Data, std::vector<IconImage>& Images) {
  Images.clear();
  if (Data.size() < 6 || Read16(Data, 0) != 0 || Read16(Data, 2) != 1) return false;
  std::size_t count = Read16(Data, 4);
  if (count == 0 || Data.size() < 6 + 16 * count) return false;
  std::vector<IconImage> images(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    std::size_t size = Read32(Data, entry + 8);
    std::size_t offset = Read32(Data, entry + 12);
    // Subtracting after the first test avoids a sum of offset and size that could wrap.
    if (offset > Data.size() || size > Data.size() - offset) return false;
    if (!DecodeImage(Data.subspan(offset, size), images[i])) return false;
  }
  // Handed over only once all images have decoded, so a bad later image leaves no partial list.
  Images = std::move(images);
  return true;
}
