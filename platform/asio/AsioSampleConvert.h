// Conversions between the graph's float samples and the sample types of driver channels.
//
// Integers map to floats as value / 2^(bits-1); floats map to integers by scaling with
// 2^(bits-1), clipping to the type's range and truncating toward zero. Unlike a sample buffer's
// own To conversions these leave the source samples untouched, since the source is usually a
// buffer that another bay owns. No allocation: safe on the audio thread.
#pragma once

#include "platform/asio/AsioHost.h"

namespace quillfen::asio {

// Bytes per sample of a type; 0 for a type these conversions do not handle.
long SampleSize(ASIOSampleType type);
bool IsSupportedSampleType(ASIOSampleType type);

// False (and nothing written) for an unsupported type.
bool FloatToSamples(ASIOSampleType type, const float* in, void* out, long count);
bool SamplesToFloat(ASIOSampleType type, const void* in, float* out, long count);

}  // namespace quillfen::asio
