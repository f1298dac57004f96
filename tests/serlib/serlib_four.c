/* A serial library with only the four functions the program must have, as
 * one written before as_OpenError existed. */
#include <stdint.h>

int32_t as_Open(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  (void)a, (void)b, (void)c, (void)d, (void)e, (void)f;
  return 0;
}
void as_Close(int32_t h) { (void)h; }
uint8_t as_CharReady(int32_t h) { return h != 0; }
char as_GetChar(int32_t h) { return (char)h; }
