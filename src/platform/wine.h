// Whether the Windows build runs under Wine, told by the one export that
// Wine's ntdll has and Windows' has not.
#ifndef LINECOUNT_PLATFORM_WINE_H_
#define LINECOUNT_PLATFORM_WINE_H_

#include <windows.h>

inline bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

#endif  // LINECOUNT_PLATFORM_WINE_H_
