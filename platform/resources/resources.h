// The program's built-in resources: its icon group "MAINICON", served as an
// icon handle by LoadIconA, and the pixels behind such a handle for the back
// ends that draw it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/types/wintypes.h"

// Returns the shared handle of the named icon group, or 0 when the program
// holds no icon of that name. Names compare ignoring case, as resource names
// do. The program is one module, so Instance only has to name it; integer
// resource ids (values below 0x10000) name no icon here. The handle stays
// valid for the whole run and is never destroyed.
HICON LoadIconA(HINSTANCE Instance, LPCSTR Name);

// One image of an icon group, top row first, each pixel 0xAARRGGBB, with
// alpha 0 where the mask makes it transparent.
struct IconImage {
  int Width = 0;
  int Height = 0;
  int Colours = 0;  // 16 for a 4-bit image
  std::vector<std::uint32_t> Argb;
};

// The images behind a handle from LoadIconA, in the group's order; empty for
// any other handle.
std::vector<IconImage> IconImages(HICON Icon);

// The group behind a handle from LoadIconA in .ico file form; empty for any
// other handle.
std::span<const unsigned char> IconFileBytes(HICON Icon);

// Decodes an .ico file (uncompressed images of 1, 4, 8 or 32 bits). Returns
// false, leaving Images empty, when the data is not such a file.
bool DecodeIco(std::span<const unsigned char> Data, std::vector<IconImage>& Images);
