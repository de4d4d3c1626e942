#pragma once
// The first-generation preamp models built on the frame: each is a filter bank of mappers from
// the knobs and component values, a clip law and the frame's traits. A mapper reads only the
// knobs its network has; a knob it does not read changes nothing in its section.
//
// Thread: mappers are stateless and run wherever the bank recomputes its coefficients (the
// thread that runs the module graph); clip laws may be called from any thread.

#include "engine/framework/ClipLaws.h"
#include "engine/models/preamp/FilterArray.h"
#include "engine/models/preamp/Preamp.h"

namespace AudioEngine::VL1 {

// Adapts a clip-law function object to the frame's `Function<Law>` leaf.
template <class Functor>
struct ClipLaw {
  static float Apply(float x) { return Functor{}(x); }
};

// A mapper that makes a fixed analogue prototype from the knobs, then applies the bilinear
// transform; `Prototype` is a static function (gain, volume) -> CoeffsS.
template <BiquadFilterDetails::CoeffsS<float> (*Prototype)(float gain, float volume)>
class PrototypeMapper : public PreampFilterZMapper {
 public:
  BiquadFilterDetails::CoeffsZ<float>& Map(BiquadFilterDetails::CoeffsZ<float>& out, float gain,
                                           float volume, float sampleRate) const override;
};

namespace PreampVoxAC30Details {
// The volume network: reads only the volume knob.
BiquadFilterDetails::CoeffsS<float> VolumeNetwork(float gain, float volume);
// The fixed 50 Hz second-order low cut with +40 dB above its corner.
BiquadFilterDetails::CoeffsS<float> LowCut(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampVoxAC30Details

namespace PreampFenderDeluxe65BrightDetails {
// Sine from zero up to a ceiling of 1; identity down to -0.5, then a sine knee into -1.6.
struct ClipFunction {
  float operator()(float x) const;
};
// The 70 Hz second-order low cut scaled by the volume divider and +9 dB.
BiquadFilterDetails::CoeffsS<float> VolumeLowCut(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampFenderDeluxe65BrightDetails

namespace PreampModernCleanDetails {
// The same 70 Hz low cut with +13 dB.
BiquadFilterDetails::CoeffsS<float> VolumeLowCut(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampModernCleanDetails

namespace PreampFenderBassmanDetails {
// The 10 Hz first-order DC block: reads neither knob.
BiquadFilterDetails::CoeffsS<float> DcBlock(float gain, float volume);
// A critically damped low-pass whose corner and gain (10 v) follow the volume knob.
BiquadFilterDetails::CoeffsS<float> VolumeLowPass(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampFenderBassmanDetails

namespace PreampModernDistDetails {
// The gain stage of 20 to 80 dB with gain-dependent corners.
BiquadFilterDetails::CoeffsS<float> GainStage(float gain, float volume);
// The fixed 66 Hz second-order low cut with +4 dB.
BiquadFilterDetails::CoeffsS<float> LowCut(float gain, float volume);
// The 2 kHz peak whose width and height follow the gain knob.
BiquadFilterDetails::CoeffsS<float> Peak(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampModernDistDetails

namespace PreampSolidStateDistDetails {
// The fixed broad 2 kHz peak.
BiquadFilterDetails::CoeffsS<float> Peak(float gain, float volume);
// A high-pass gain stage with corners at 66 Hz and one that follows the gain knob.
BiquadFilterDetails::CoeffsS<float> GainStage(float gain, float volume);
// A mid boost, flat at gain 0.
BiquadFilterDetails::CoeffsS<float> MidBoost(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampSolidStateDistDetails

namespace PreampMesaDualRectifierDetails {
// The gain-pot section: low and middle frequencies fall first as the gain knob goes down.
BiquadFilterDetails::CoeffsS<float> GainPot(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampMesaDualRectifierDetails

namespace PreampSolidStateCleanDetails {
// A section whose numerator and denominator agree to single precision at every volume.
BiquadFilterDetails::CoeffsS<float> PassNetwork(float gain, float volume);
// The 66 Hz second-order high-pass with 23.04 dB in its pass band.
BiquadFilterDetails::CoeffsS<float> LowCut(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampSolidStateCleanDetails

namespace PreampVintageCrunchDetails {
// The pot, resistor and capacitor gain stage: 17 to 36 dB at low frequencies.
BiquadFilterDetails::CoeffsS<float> GainStage(float gain, float volume);
// Two fixed DC blocks.
BiquadFilterDetails::CoeffsS<float> DcBlock(float gain, float volume);
BiquadFilterDetails::CoeffsS<float> Shelf(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampVintageCrunchDetails

namespace PreampFuzzDetails {
// The gain stage of 20 to 80 dB whose low cut moves from 400 Hz to 1200 Hz with the gain knob.
BiquadFilterDetails::CoeffsS<float> GainStage(float gain, float volume);
// The fixed 66 Hz second-order low cut at -18 dB.
BiquadFilterDetails::CoeffsS<float> LowCut(float gain, float volume);
// The 2 kHz peak rising from 2 to 3 with the gain knob.
BiquadFilterDetails::CoeffsS<float> Peak(float gain, float volume);
struct Mappers {
  static PreampFilterZMappers Make();
};
}  // namespace PreampFuzzDetails

using PreampVoxAC30 =
    PreampPreEq<PreampTraits<Function<ClipLaw<PreampVoxAC30Details::ClipFunction>>,
                             PreampFilters<PreampVoxAC30Details::Mappers>, 1, 0, 0>>;
using PreampFenderDeluxe65Bright =
    PreampPreEq<PreampTraits<Function<ClipLaw<PreampFenderDeluxe65BrightDetails::ClipFunction>>,
                             PreampFilters<PreampFenderDeluxe65BrightDetails::Mappers>, 1, 0, 0>>;
// Shares the FenderDeluxe65Bright clip law.
using PreampModernClean =
    PreampPreEq<PreampTraits<Function<ClipLaw<PreampFenderDeluxe65BrightDetails::ClipFunction>>,
                             PreampFilters<PreampModernCleanDetails::Mappers>, 1, 0, 0>>;
using PreampFenderBassman =
    PreampPostEq<PreampTraits<Function<ClipLaw<PreampFenderBassmanDetails::ClipFunction>>,
                              PreampFilters<PreampFenderBassmanDetails::Mappers>, 1, 14, 0>>;

using PreampMesaDualRectifier =
    PreampPostEq<PreampTraits<Function<ClipLaw<PreampMesaDualRectifierDetails::ClipFunction>>,
                              PreampFilters<PreampMesaDualRectifierDetails::Mappers>, 0, 10, 0>>;
using PreampSolidStateClean =
    PreampPostEq<PreampTraits<Function<ClipLaw<PreampSolidStateCleanDetails::ClipFunction>>,
                              PreampFilters<PreampSolidStateCleanDetails::Mappers>, 1, 0, 0>>;
using PreampVintageCrunch =
    PreampPostEq<PreampTraits<Function<ClipLaw<PreampVintageCrunchDetails::ClipFunction>>,
                              PreampFilters<PreampVintageCrunchDetails::Mappers>, 0, 10, 0>>;
using PreampModernDist =
    PreampPostEq<PreampTraits<Function<ClipLaw<PreampModernDistDetails::ClipFunction>>,
                              PreampFilters<PreampModernDistDetails::Mappers>, 0, 9, 0>>;
using PreampSolidStateDist =
    PreampPostEq<PreampTraits<Function<ClipLaw<PreampSolidStateDistDetails::ClipFunction>>,
                              PreampFilters<PreampSolidStateDistDetails::Mappers>, 0, 9, 0>>;
using PreampFuzz = PreampPostEq<PreampTraits<Function<ClipLaw<PreampFuzzDetails::ClipFunction>>,
                                             PreampFilters<PreampFuzzDetails::Mappers>, 0, 0, 0>>;

}  // namespace AudioEngine::VL1
