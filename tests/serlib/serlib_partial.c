/* A serial library that lacks as_GetChar. */
#include <stdint.h>

int32_t as_Open(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a + b + c + d + e + f;
}
void as_Close(int32_t h) { (void)h; }
uint8_t as_CharReady(int32_t h) { return h != 0; }
