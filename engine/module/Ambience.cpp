/*
 * Applies the room reverb's mix law and, once the base set-up has formatted and started the
 * reverberator, sends the ambience's own settings to it as controller values.
 */
#include "engine/module/Ambience.h"

namespace mixer {

void RoomReverbVL2::UpdateMix() {
  wet_ = 0.3f * level_;
  dry_ = 1.0f - 0.3f * level_;
}

}  // namespace mixer

namespace AudioEngine::VL2 {

template class Reverb<mixer::RoomReverbVL2>;

void ReverbAmbience::SelectProcess() {
  Reverb::SelectProcess();
  SetParameter("Time", 30.0f);
  SetParameter("Color", 64.0f);
  SetParameter("Density", 64.0f);
  SetParameter("Level", 64.0f);
  SetParameter("Size", 16.0f);
}

}  // namespace AudioEngine::VL2
