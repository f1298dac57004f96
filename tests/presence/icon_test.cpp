/*
 * Finds the program's icon by name, checks the sizes, colours and pixels of its decoded images,
 * then feeds damaged copies of its bytes to DecodeIco.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/resources/resources.h"

namespace {

TEST(icon, main_icon_is_found_by_name_in_any_case) {
  HICON icon = LoadIconA(1, "MAINICON");
  EXPECT_NE(icon, 0u);
  EXPECT_EQ(LoadIconA(1, "MainIcon"), icon);
  EXPECT_EQ(LoadIconA(1, "OTHERICON"), 0u);
  EXPECT_EQ(LoadIconA(1, reinterpret_cast<LPCSTR>(32512)), 0u);  // an integer id
  // The 0 of a failed lookup can be passed on: it gives an empty list.
  EXPECT_TRUE(IconImages(0).empty());
}

TEST(icon, group_holds_three_16_colour_images_48_16_32) {
  auto images = IconImages(LoadIconA(1, "MAINICON"));
  ASSERT_EQ(images.size(), 3u);
  const int sizes[] = {48, 16, 32};
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const auto& image = images[i];
    EXPECT_EQ(image.Width, sizes[i]);
    EXPECT_EQ(image.Height, sizes[i]);
    EXPECT_EQ(image.Colours, 16);
    // A drawn image: some transparent corner, black bars and a white label.
    std::size_t clear = 0, black = 0, white = 0;
    for (auto p : image.Argb) {
      // Pixels hold alpha in the top byte, so 0 is fully transparent. Each comparison adds 0 or 1.
      clear += p == 0;
      black += p == 0xFF000000u;
      white += p == 0xFFFFFFFFu;
    }
    EXPECT_GT(clear, 0u);
    // Asks for more than a twentieth of the pixels: over 115 of the 2304 in a 48 by 48 image.
    EXPECT_GT(black, image.Argb.size() / 20);
    EXPECT_GT(white, image.Argb.size() / 20);
    EXPECT_EQ(image.Argb.back(), 0u) << "the key's rounded corner is transparent";
  }
}

TEST(icon, decoding_rejects_damaged_files) {
  auto bytes = IconFileBytes(LoadIconA(1, "MAINICON"));
  std::vector<unsigned char> data(bytes.begin(), bytes.end());
  std::vector<IconImage> images;
  ASSERT_TRUE(DecodeIco(data, images));

  auto truncated = data;
  truncated.resize(data.size() - 1);
  EXPECT_FALSE(DecodeIco(truncated, images));
  EXPECT_TRUE(images.empty());

  auto badOffset = data;
  // The header takes 6 bytes, the offset field starts 12 bytes into the entry, and 3 selects its
  // highest byte in little-endian order.
  badOffset[6 + 12 + 3] = 0x7F;  // first entry's offset far past the end
  EXPECT_FALSE(DecodeIco(badOffset, images));

  // Four bytes are too few even for the 6-byte header.
  EXPECT_FALSE(DecodeIco(std::span<const unsigned char>(data.data(), 4), images));
}

}  // namespace
