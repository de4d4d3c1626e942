/*
 * Converts blocks of samples between float and three integer layouts plus a float one, with a
 * switch on the type choosing the loop. Towards an integer type each sample goes through ToInteger
 * and is stored as bytes; the way back rebuilds the integer and divides by the same power of two.
 * The three switches must list the same types, since IsSupportedSampleType looks at SampleSize
 * alone.
 */
#include "platform/asio/AsioSampleConvert.h"

#include <cstdint>
#include <cstring>

namespace quillfen::asio {
namespace {

// Scales, clips and truncates toward zero, in double so that 2^31 scaling stays exact.
inline std::int64_t ToInteger(float sample, double scale, double low, double high) {
  // Clipping has to come before the cast: 1.0 at 16 bits scales to 32768, one past the largest
  // value, and is held at 32767. NaN fails both comparisons and so reaches the last test
  // unchanged.
  double v = double(sample) * scale;
  if (v > high) v = high;
  if (v < low) v = low;
  if (v != v) v = 0;  // NaN gives silence rather than an undefined conversion
  return static_cast<std::int64_t>(v);
}

}  // namespace

long SampleSize(ASIOSampleType type) {
  switch (type) {
    case ASIOSTInt16LSB: return 2;
    case ASIOSTInt24LSB: return 3;
    case ASIOSTInt32LSB: return 4;
    case ASIOSTFloat32LSB: return 4;
    default: return 0;
  }
}

bool IsSupportedSampleType(ASIOSampleType type) { return SampleSize(type) != 0; }

bool FloatToSamples(ASIOSampleType type, const float* in, void* out, long count) {
  auto* bytes = static_cast<unsigned char*>(out);
  switch (type) {
    case ASIOSTInt16LSB:
      for (long i = 0; i < count; ++i) {
        auto v = static_cast<std::int16_t>(ToInteger(in[i], 32768.0, -32768.0, 32767.0));
        // Copied bytewise because the output pointer carries no promise of alignment for the type.
        std::memcpy(bytes + 2 * i, &v, 2);
      }
      return true;
    case ASIOSTInt24LSB:
      for (long i = 0; i < count; ++i) {
        auto v = static_cast<std::int32_t>(ToInteger(in[i], 8388608.0, -8388608.0, 8388607.0));
        // -1.0 becomes -8388608, whose low 24 bits are 0x800000, stored low byte first as 00 00
        // 80.
        bytes[3 * i] = static_cast<unsigned char>(v & 0xFF);
        bytes[3 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
        bytes[3 * i + 2] = static_cast<unsigned char>((v >> 16) & 0xFF);
      }
      return true;
    case ASIOSTInt32LSB:
      for (long i = 0; i < count; ++i) {
        auto v = static_cast<std::int32_t>(
            ToInteger(in[i], 2147483648.0, -2147483648.0, 2147483647.0));
        std::memcpy(bytes + 4 * i, &v, 4);
      }
      return true;
    case ASIOSTFloat32LSB:
      // Floats are copied as they are, so values beyond 1.0 and NaN pass through unclipped.
      std::memcpy(out, in, sizeof(float) * std::size_t(count));
      return true;
    default:
      return false;
  }
}

bool SamplesToFloat(ASIOSampleType type, const void* in, float* out, long count) {
  auto* bytes = static_cast<const unsigned char*>(in);
  switch (type) {
    case ASIOSTInt16LSB:
      for (long i = 0; i < count; ++i) {
        std::int16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        out[i] = float(v) / 32768.0f;
      }
      return true;
    case ASIOSTInt24LSB:
      for (long i = 0; i < count; ++i) {
        std::int32_t v = std::int32_t(bytes[3 * i]) | (std::int32_t(bytes[3 * i + 1]) << 8) |
                         (std::int32_t(bytes[3 * i + 2]) << 16);
        // Bit 23 is the sign: bytes 00 00 80 assemble to 8388608, and subtracting 16777216 gives
        // -8388608, which maps to -1.0.
        if (v & 0x800000) v -= 0x1000000;
        out[i] = float(v) / 8388608.0f;
      }
      return true;
    case ASIOSTInt32LSB:
      for (long i = 0; i < count; ++i) {
        std::int32_t v;
        std::memcpy(&v, bytes + 4 * i, 4);
        // A float holds 24 significant bits, so large values round: 2147483647 comes back as
        // exactly 1.0.
        out[i] = float(v) / 2147483648.0f;
      }
      return true;
    case ASIOSTFloat32LSB:
      std::memcpy(out, in, sizeof(float) * std::size_t(count));
      return true;
    default:
      return false;
  }
}

}  // namespace quillfen::asio
