#pragma once
// Message digests by name ("SHA1", "SHA256", "SHA512" ...) as lower-case hexadecimal text.

#include <cstddef>

#include "core/DString.h"

namespace quillfen {

// A new array (freed with delete[]) holding the hex digest and a terminating zero; null when no
// digest of that name is known.
char* DigestHex(const char* name, const void* data, size_t length);
// Empty when the digest is not available.
DString DigestSHA1Hex(const DString& text);
DString DigestSHA256Hex(const DString& text);
DString DigestSHA512Hex(const DString& text);

}  // namespace quillfen
