#ifndef MATHLIB_VECTOR_H
#define MATHLIB_VECTOR_H

typedef struct { double x, y; } vec2;

vec2 vec2_add(vec2 a, vec2 b);
double vec2_dot(vec2 a, vec2 b);

#endif
