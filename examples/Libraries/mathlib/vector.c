#include "vector.h"

vec2 vec2_add(vec2 a, vec2 b) {
  vec2 sum = {a.x + b.x, a.y + b.y};
  return sum;
}

double vec2_dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
