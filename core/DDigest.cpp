/*
 * Hashes a block of bytes with the OpenSSL digest of a given name and spells the result in hex.
 * DigestHex does the work; the DString functions pass through Digest, which takes over its array
 * and turns null into an empty string.
 */
#include "core/DDigest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace quillfen {

char* DigestHex(const char* name, const void* data, size_t length) {
    if (!name) return nullptr;
    const EVP_MD* md = EVP_get_digestbyname(name);
    if (!md) return nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The context is freed on every return, including the failing ones.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data, length) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        return nullptr;
    }
    char* text = new char[size * 2 + 1];
    // Each call writes two digits and a zero that the next call overwrites; the last zero lands on
    // the final byte. A 20-byte digest needs 41 bytes.
    for (unsigned i = 0; i < size; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    text[size * 2] = '\0';
    return text;
}

namespace {
DString Digest(const char* name, const DString& text) {
    std::unique_ptr<char[]> hex(DigestHex(name, text.data(), text.size()));
    return hex ? DString(hex.get()) : DString();
}
}  // namespace

DString DigestSHA1Hex(const DString& text) { return Digest("SHA1", text); }
DString DigestSHA256Hex(const DString& text) { return Digest("SHA256", text); }
DString DigestSHA512Hex(const DString& text) { return Digest("SHA512", text); }

}  // namespace quillfen
