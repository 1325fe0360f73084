#include "window.h"

#include <cstdio>

struct window window_open(int width, int height) {
  return window{width, height, 1};
}

int window_poll(struct window* w) { return w->open--; }

void window_draw(struct window* w) {
  std::printf("%dx%d\n", w->width, w->height);
}

void window_close(struct window* w) { w->open = 0; }
