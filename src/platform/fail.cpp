#include <stdexcept>

#include "platform/platform.h"

void Fail(const char* message) { throw std::runtime_error(message); }
