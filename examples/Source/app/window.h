#ifndef APP_WINDOW_H
#define APP_WINDOW_H

struct window {
  int width;
  int height;
  int open;
};

struct window window_open(int width, int height);
int window_poll(struct window* w);
void window_draw(struct window* w);
void window_close(struct window* w);

#endif
