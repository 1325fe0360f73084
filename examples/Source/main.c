#include <stdio.h>

#include "app/window.h"

int main(void) {
  struct window w = window_open(640, 480);
  while (window_poll(&w)) {
    window_draw(&w);
  }
  window_close(&w);
  return 0;
}
