/*
 * Turns a played line into up to three voices at scale intervals and mixes them with the dry
 * signal. MixPair and MixVoice play the sums of the last rendered block while Gather collects the
 * next one; a full block goes to the detector, then Render passes it to GrainAnalyser, which cuts
 * it into numbered grains in a ring of 32 slots. Each GrainVoice reads that shared ring, lays
 * grains at its own period and runs the result through its GrainResampler, while DiatonicScale
 * turns the detected frequency into a shift. The analyser must take in a block before the voices
 * render it.
 */
#include "engine/dsp/Harmonizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {

namespace {

// Four-point cubic (Catmull-Rom) through y-1, y0, y1, y2 at fraction t.
inline float Cubic(float ym1, float y0, float y1, float y2, float t) {
  // The curve meets y0 at t = 0 and y1 at t = 1, with slopes (y1 - ym1) / 2 and (y2 - y0) / 2
  // there, so neighbouring segments join without a corner.
  const float m1 = (y1 - ym1) * 0.5f;
  const float p2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
  const float p3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
  return y0 + t * (m1 + t * (p2 + t * p3));
}

inline int RoundHalfAway(double x) { return static_cast<int>(std::round(x)); }

}  // namespace

float PitchDetectSlicingInfo::Period() {
  // An unpitched stretch keeps the last valid period, so grains go on being cut; before the first
  // valid pitch that is 100 samples.
  if (detector_ && detector_->IsPitchValid()) last_ = detector_->GetPeriod();
  return last_;
}

// ---------------------------------------------------------------------------------------------
// Scale

void DiatonicScale::SetMode(int mode) {
  // The double modulo brings negative modes into 0..6 as well: -1 becomes 6.
  mode_ = ((mode % 7) + 7) % 7;
  Rebuild();
}

void DiatonicScale::Rebuild() {
  offsets_[0] = 0;
  // Mode m starts the step pattern at its m-th entry: mode 0 gives 0 2 4 5 7 9 11, mode 4 gives 0
  // 2 4 5 7 9 10.
  for (int d = 1; d <= 6; ++d) offsets_[d] = offsets_[d - 1] + kSteps[(mode_ + d - 1) % 7];
  offsets_[7] = 12;
  positions_[0] = 0;
  for (int i = 1; i <= 10; ++i) {
    int below = 0;
    for (int d = 1; d <= 5; ++d)
      if (offsets_[d] < i) ++below;
    const int j = 1 + below;
    // A semitone between two degrees gets the half position, the inverse of what Semitones
    // computes. In mode 0, semitone 4 is degree 2, and semitone 3 lies between degrees 1 and 2, so
    // it gets 1.5.
    positions_[i] = offsets_[j] == i ? float(j) : float(j) - 0.5f;
  }
  positions_[11] = offsets_[6] == 11 ? 6.0f : 6.5f;
}

// Floor, not truncation, keeps positions below the key right: y = -1 gives octave -1 and degree 6,
// so 11 - 12 = -1 semitone in mode 0. The degree stays in 0..6, so d + 1 reaches at most the
// octave entry.
float DiatonicScale::Semitones(float y) const {
  const float fl = std::floor(y);
  const int o = static_cast<int>(std::floor(y / 7.0f));
  const int d = ((static_cast<int>(fl) % 7) + 7) % 7;
  const float frac = y - fl;
  return offsets_[d] + (offsets_[d + 1] - offsets_[d]) * frac + 12.0f * o;
}

float DiatonicScale::Interval(float hz, int steps) const {
  // A frequency of 0 would make the logarithm infinite, so 1 Hz is the floor.
  const double f = std::max(hz, 1.0f);
  // The ceil term adds enough whole octaves to keep c positive for low notes too, so trunc rounds
  // down; whole octaves do not change the pitch class.
  const double c = 12.0 * (std::ceil(reference_ / f) + std::log2(f / reference_));
  const double tc = std::trunc(c);
  // Subtracting 3 counts from C instead of A: 440 Hz gives c = 12, hence pitch class 9. With key
  // 0, mode 0 and two steps, that is position 5 moved to 7, or 12 - 9 = 3 semitones.
  const double pitchClass = (c - tc) + ((static_cast<int>(tc) - 3) % 12 + 12) % 12;
  double x = pitchClass - key_;
  bool below = false;
  if (x < 0) {
    x += 12;
    below = true;
  }
  const int ti = std::min(11, static_cast<int>(x));
  const double fx = x - ti;
  const double next = ti < 11 ? positions_[ti + 1] : 7.0;
  double p = positions_[ti] + (next - positions_[ti]) * fx;
  if (below) p -= 7;
  return Semitones(static_cast<float>(p + steps)) - Semitones(static_cast<float>(p));
}

// ---------------------------------------------------------------------------------------------
// Analyser

GrainAnalyser::GrainAnalyser(float lowestHz, float highestRate, float step, int blockSize)
    : step_(step),
      grains_(kGrains),
      capacity_(static_cast<int>(2.0f * highestRate / lowestHz)),
      blockSize_(blockSize),
      ring_(static_cast<size_t>(1 + blockSize + 2), 0.0f) {
  // Init's 60 Hz and 96000 give a capacity of 3200 samples, room for two of the longest periods
  // Analyse accepts (1600).
  for (Grain& g : grains_) g.samples.assign(static_cast<size_t>(capacity_), 0.0f);
  Reset();
}

void GrainAnalyser::Reset() {
  readPosition_ = 0.0f;
  // With both positions equal, the first sample analysed counts as a boundary, which completes
  // grain 0 and fetches a period at once.
  nextBoundary_ = 0.0f;
  ringPosition_ = 0;
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  for (Grain& g : grains_) {
    g.start = 0;
    g.count = 0;
    g.complete = false;
    g.number = -1;
    std::fill(g.samples.begin(), g.samples.end(), 0.0f);
  }
  // The two grains a reset leaves behind: 0 empty, 1 a hundred (silent) samples.
  grains_[0].start = grains_[1].start = -100;
  grains_[0].number = 0;
  grains_[1].number = 1;
  grains_[1].count = 100;
  current_ = 1;
  halfLength_ = 100.0f;
}

void GrainAnalyser::Silence() {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  for (Grain& g : grains_) std::fill(g.samples.begin(), g.samples.end(), 0.0f);
}

float GrainAnalyser::RingAt(int relative) const {
  const int size = static_cast<int>(ring_.size());
  // At exactly -2 the cubic asks for index 0, which is clamped to the newest sample; the fraction
  // is 0 there, so that point has no weight.
  relative = std::clamp(relative, -size, -1);
  return ring_[static_cast<size_t>(((ringPosition_ + relative) % size + size) % size)];
}

void GrainAnalyser::Append(Grain& g, float v) {
  if (g.count < capacity_) g.samples[static_cast<size_t>(g.count++)] = v;
}

// Positions count back from the end of the newest slice, so each call moves them by n. Reading
// stops above -2, where the cubic would lack samples; the next block thus reaches back at most n +
// 3 samples, which is the ring's length.
void GrainAnalyser::Analyse(const float* slice, int n) {
  const int size = static_cast<int>(ring_.size());
  n = std::min(n, blockSize_);
  for (int i = 0; i < n; ++i) {
    ring_[static_cast<size_t>(ringPosition_)] = slice[i];
    ringPosition_ = (ringPosition_ + 1) % size;
  }
  readPosition_ -= n;
  nextBoundary_ -= n;
  for (Grain& g : grains_) g.start -= n;

  const double twoPi = 2.0 * std::numbers::pi;
  while (readPosition_ <= -2.0f) {
    const float fl = std::floor(readPosition_);
    const int i = static_cast<int>(fl);
    const float v =
        Cubic(RingAt(i - 1), RingAt(i), RingAt(i + 1), RingAt(i + 2), readPosition_ - fl);
    Grain& cur = grains_[static_cast<size_t>(current_ % kGrains)];
    Grain& prev = grains_[static_cast<size_t>((current_ + kGrains - 1) % kGrains)];
    // A boundary is the centre of the current grain, which takes this sample at full weight, and
    // the end of the previous one, which may now be laid down.
    if (readPosition_ >= nextBoundary_) {
      prev.complete = true;
      Append(cur, v);
      // The period is fetched only at boundaries, so a grain may rise over one period and fall
      // over a different one. The limit of 1600 keeps both halves within the grain's capacity.
      const float P = std::min(source_ ? source_->Period() : 100.0f, 1600.0f);
      halfLength_ = P;
      ++current_;
      nextBoundary_ += P;
      Grain& fresh = grains_[static_cast<size_t>(current_ % kGrains)];
      fresh.start = static_cast<int>(std::floor(readPosition_));
      fresh.count = 0;
      fresh.complete = false;
      fresh.number = current_;
      Append(fresh, v * static_cast<float>(0.5 + 0.5 * std::cos(twoPi * (1.0 / (2.0 * P) - 0.5))));
    } else {
      const float P = halfLength_;
      // w falls from near 1 to 0 towards the next boundary, passing 0.5 halfway. The previous
      // grain fades out by w as the current one fades in by 1 - w, so the two always add up to the
      // input.
      const float w = static_cast<float>(
          0.5 + 0.5 * std::cos(twoPi * ((nextBoundary_ - readPosition_) / (2.0 * P) - 0.5)));
      Append(prev, v * w);
      Append(cur, v * (1.0f - w));
    }
    readPosition_ += step_;
  }
}

int GrainAnalyser::NewestComplete() {
  // Searches back through at most the 32 slots; comparing the number rejects a slot that does not
  // hold grain g.
  for (int g = current_; g >= 0 && g > current_ - kGrains; --g) {
    Grain& rec = grains_[static_cast<size_t>(g % kGrains)];
    if (rec.complete && rec.number == g) {
      // The grains a reset leaves behind sound as silence.
      if (g == 1) std::fill(rec.samples.begin(), rec.samples.end(), 0.0f);
      return g;
    }
  }
  return -1;
}

int GrainAnalyser::AddGrain(float* buffer, int m, int q, int g, int o, bool* finished) const {
  const Grain& rec = grains_[static_cast<size_t>(g % kGrains)];
  float* dst = buffer + m + q;
  if (rec.complete && rec.number == g) {
    // Copies up to the end of the grain or of the buffer, whichever comes first; the voice keeps
    // the returned offset to carry on in its next block. An empty grain finishes at once.
    const int k = std::max(0, std::min(rec.count - o, -q));
    for (int i = 0; i < k; ++i) dst[i] += rec.samples[static_cast<size_t>(o + i)];
    *finished = o + k >= rec.count - 1;
    return o + k;
  }
  // Reused for a newer grain while still pending: carry on reading what is there.
  const int k = std::max(0, std::min(m, capacity_ - o));
  for (int i = 0; i < k; ++i) dst[i] += rec.samples[static_cast<size_t>(o + i)];
  *finished = k < m;
  return o + m;
}

// ---------------------------------------------------------------------------------------------
// Resampler

GrainResampler::GrainResampler(int blockSize)
    : buffer_(static_cast<size_t>(blockSize / 0.125f), 0.0f) {}

void GrainResampler::Reset() {
  // One silent sample stands before the read position, because the cubic needs a left neighbour.
  readPosition_ = 1.0;
  fill_ = 1;
  buffer_[0] = 0.0f;
}

int GrainResampler::Need(int n) const {
  // The last output reads up to two samples past its whole index, so index + 3 samples must be
  // held. At position 1, fill 1 and step 1, 64 outputs need 64 - 1 + 3 = 66 new samples, and 64 in
  // the next round.
  return static_cast<int>(readPosition_ + (n - 1) * step_) - fill_ + 3;
}

void GrainResampler::Process(float* out, int n, const float* in, int m) {
  const int size = static_cast<int>(buffer_.size());
  m = std::max(0, std::min(m, size - fill_));
  std::copy(in, in + m, buffer_.begin() + fill_);
  fill_ += m;
  for (int k = 0; k < n; ++k) {
    const int i = static_cast<int>(readPosition_);
    const float t = static_cast<float>(readPosition_ - i);
    auto at = [&](int j) { return j >= 0 && j < fill_ ? buffer_[static_cast<size_t>(j)] : 0.0f; };
    out[k] = Cubic(at(i - 1), at(i), at(i + 1), at(i + 2), t);
    readPosition_ += step_;
  }
  // Keeps one sample before the read position as the next call's left neighbour, then rebases the
  // position to match the moved samples.
  const int keepFrom = std::clamp(static_cast<int>(readPosition_) - 1, 0, fill_);
  std::copy(buffer_.begin() + keepFrom, buffer_.begin() + fill_, buffer_.begin());
  fill_ -= keepFrom;
  readPosition_ -= keepFrom;
}

// ---------------------------------------------------------------------------------------------
// Voice

GrainVoice::GrainVoice(GrainAnalyser* analyser, int blockSize)
    : analyser_(analyser),
      resampler_(blockSize),
      work_(static_cast<size_t>(blockSize * 3 / 2), 0.0f) {
  resampler_.Reset();
}

void GrainVoice::SetPeriod(float x) {
  // Grains go down at a whole period; the resampler turns it into the exact one.
  period_ = std::max(1, RoundHalfAway(x));
  // For a period of 100.4 the grains lie 100 apart and the step is 100 / 100.4, so 100 source
  // samples fill 100.4 output samples.
  resampler_.SetStep(period_ / static_cast<double>(x));
}

void GrainVoice::Render(float* out, int n) {
  // The grains are laid on the resampler's source side, so m, not n, is the time that passes for
  // the schedule and the mark.
  const int m = std::clamp(resampler_.Need(n), 0, static_cast<int>(work_.size()));
  float* work = work_.data();
  std::fill(work, work + m, 0.0f);

  // Pending grains, in the order they were laid down.
  for (int e = first_; e <= last_; ++e) {
    Entry& entry = schedule_[e % 256];
    if (entry.finished) continue;
    bool finished = false;
    entry.offset = analyser_->AddGrain(work, m, -m, entry.grain, entry.offset, &finished);
    entry.finished = finished;
  }
  while (first_ <= last_ && schedule_[first_ % 256].finished) ++first_;

  // New grains at every output period.
  mark_ -= m;
  // mark_ is the next grain's place counted from the buffer's end, and a value of 0 or more waits
  // for a later block. A voice period of half the input's lays each grain about twice; double the
  // period skips about every other one.
  while (mark_ <= -1) {
    const int g = analyser_->NewestComplete();
    if (g >= 0) {
      bool finished = false;
      const int offset = analyser_->AddGrain(work, m, mark_, g, 0, &finished);
      // At most 256 entries can be pending, since the schedule's indices wrap at 256; beyond that
      // the rest of the grain is dropped.
      if (!finished && last_ - first_ < 255) {
        ++last_;
        schedule_[last_ % 256] = Entry{g, offset, false};
      }
    }
    // The mark advances even when no grain was complete, which also ends the loop.
    mark_ += period_;
  }
  resampler_.Process(out, n, work, m);
}

// ---------------------------------------------------------------------------------------------
// Core

void PitchShifterState::Init(int voices, RealTimePitchDetectorA* detector, int blockSize) {
  Destroy();
  blockSize_ = blockSize;
  detector_ = detector;
  delayer_ = std::make_unique<Delayer>(1200, blockSize);
  delayer_->SetDelay(0);
  slicing_ = std::make_unique<PitchDetectSlicingInfo>(detector);
  analyser_ = std::make_unique<GrainAnalyser>(60.0f, 96000.0f, 1.0f, blockSize);
  analyser_->SetPeriodSource(slicing_.get());
  analyser_->Reset();
  voiceCount_ = std::clamp(voices, 0, kMaxVoices);
  for (int v = 0; v < voiceCount_; ++v)
    voices_[v].voice = std::make_unique<GrainVoice>(analyser_.get(), blockSize);
  sumL_.assign(static_cast<size_t>(blockSize), 0.0f);
  sumR_.assign(static_cast<size_t>(blockSize), 0.0f);
  scratch_.assign(static_cast<size_t>(blockSize), 0.0f);
  mono_.assign(static_cast<size_t>(blockSize), 0.0f);
  detectorBlock_.assign(static_cast<size_t>(blockSize), 0.0f);
  fill_ = 0;
}

void PitchShifterState::Rest() {
  if (!analyser_) return;
  delayer_->Reset();
  analyser_->Silence();
  for (int v = 0; v < voiceCount_; ++v) voices_[v].voice->Rest();
  for (std::vector<float>* block : {&sumL_, &sumR_, &mono_, &detectorBlock_})
    std::fill(block->begin(), block->end(), 0.0f);
}

void PitchShifterState::Destroy() {
  // Users go before what they point to: the voices hold the analyser, and the analyser holds the
  // slicing source. Intervals, levels and pans survive for the next Init.
  for (Voice& v : voices_) v.voice.reset();
  analyser_.reset();
  slicing_.reset();
  delayer_.reset();
  voiceCount_ = 0;
}

void PitchShifterState::SetVoiceInterval(int voice, int steps) {
  if (voice >= 0 && voice < kMaxVoices) voices_[voice].interval = steps;
}

void PitchShifterState::SetVoiceLevel(int voice, float level) {
  if (voice >= 0 && voice < kMaxVoices) voices_[voice].level = level;
}

void PitchShifterState::SetVoicePan(int voice, float pan) {
  if (voice < 0 || voice >= kMaxVoices) return;
  voices_[voice].pan = pan;
  // Equal-power pan: the squares of the gains add up to 1, and 0.5 gives 0.707 on both sides. pan
  // must lie in 0..1, or a root turns into NaN.
  voices_[voice].gainL = std::sqrt(1.0f - pan);
  voices_[voice].gainR = std::sqrt(pan);
}

void PitchShifterState::Render(const float* mono, int n) {
  // Cleared before the analyser is checked, so that after Destroy the old voices do not repeat
  // with every block.
  std::fill(sumL_.begin(), sumL_.begin() + n, 0.0f);
  std::fill(sumR_.begin(), sumR_.begin() + n, 0.0f);
  if (!analyser_) return;
  const float f = detector_ ? detector_->GetFrequency() : 0.0f;
  float* scratch = scratch_.data();
  delayer_->Process(scratch, mono, n);
  // The offset is inaudible (-240 dB) and keeps fading input out of the subnormal range, where
  // arithmetic can be slow.
  for (int i = 0; i < n; ++i) scratch[i] += 1e-12f;
  analyser_->Analyse(scratch, n);
  const float period = slicing_->Period();
  for (int v = 0; v < voiceCount_; ++v) {
    Voice& voice = voices_[v];
    const int r = RoundHalfAway(scale_.Interval(f, voice.interval));
    // Shifting up shortens the period: r = 12 gives c = 0.5, r = -12 gives 2. As r is a whole
    // number of semitones, the voice keeps the player's own detuning.
    const float c = std::exp2(-r / 12.0f);
    voice.voice->SetPeriod(period * c);
    // scratch can be reused here because Analyse has already taken in the delayed input.
    voice.voice->Render(scratch, n);
    // Lower voices lay their grains with gaps between them and lose level in proportion; higher
    // voices overlap their grains, whose partials partly cancel, and come out near the input's
    // level as they are. So only lower voices are made up, by c.
    const float h = c > 1.0f ? c : 1.0f;
    const float gl = h * voice.gainL * voice.level * mix_;
    const float gr = h * voice.gainR * voice.level * mix_;
    for (int i = 0; i < n; ++i) {
      sumL_[i] += scratch[i] * gl;
      sumR_[i] += scratch[i] * gr;
    }
  }
}

void PitchShifterState::Gather(float mono, const float* detectorIn, int i) {
  mono_[static_cast<size_t>(fill_)] = mono;
  if (detectorIn) detectorBlock_[static_cast<size_t>(fill_)] = detectorIn[i];
  if (++fill_ < blockSize_) return;
  fill_ = 0;
  // The detector comes first, so that Render reads the frequency and period of this very block.
  if (detectorIn && detector_) detector_->Analyse(detectorBlock_.data(), blockSize_);
  Render(mono_.data(), blockSize_);
}

void PitchShifterState::MixPair(float* outL, float* outR, const float* inL, const float* inR,
                                int frames, const float* detectorIn) {
  if (mono_.empty()) return;
  // A centred dry pan gives 1 - mix on each side. The dry gain follows SetMix at once, the voices
  // from the next rendered block.
  const float dl = (1.0f - dryPan_) * (1.0f - mix_) * 2.0f;
  const float dr = dryPan_ * (1.0f - mix_) * 2.0f;
  for (int i = 0; i < frames; ++i) {
    const float l = inL[i], r = inR[i];
    // The sums must be read before Gather, which advances fill_ and, on a block's last frame,
    // overwrites them.
    outL[i] = l * dl + sumL_[static_cast<size_t>(fill_)];
    outR[i] = r * dr + sumR_[static_cast<size_t>(fill_)];
    Gather((l + r) * 0.5f, detectorIn, i);
  }
}

void PitchShifterState::MixVoice(float* out, const float* in, int frames, const float* detectorIn) {
  if (mono_.empty()) return;
  for (int i = 0; i < frames; ++i) {
    const float x = in[i];
    const size_t k = static_cast<size_t>(fill_);
    // Halving the sum makes a voice's level depend on its pan: a factor of 0.707 at the centre,
    // 0.5 at either side.
    out[i] = (sumL_[k] + sumR_[k]) * 0.5f + (1.0f - mix_) * x;
    Gather(x, detectorIn, i);
  }
}

}  // namespace dsp
