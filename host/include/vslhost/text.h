// Code-page conversion. The multibyte code page is UTF-8: CP_ACP and CP_UTF8
// convert alike.
#pragma once

#include "vslhost/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u

VSLHOST_BEGIN_C

// As the platform's: a length of -1 converts up to and including the
// terminator; an output size of 0 asks for the size needed. Fails with
// ERROR_INSUFFICIENT_BUFFER when the output is too small (nothing is cut
// silently) and ERROR_INVALID_PARAMETER for null input. Ill-formed input
// becomes U+FFFD (or '?' when narrowing an unpaired surrogate).
VSLHOST_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes, LPWSTR out, int outChars);
VSLHOST_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textChars, LPSTR out, int outBytes,
                                    LPCSTR defaultChar, BOOL *usedDefault);

VSLHOST_END_C
