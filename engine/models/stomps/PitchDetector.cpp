/*
 * Estimates the period of a monophonic signal block by block. Each block goes raw to the onset
 * detector, and band-limited to the interval tracker and to four frame analyzers that keep their
 * last result between analyses. The state machine in ProcessBlock then decides whose period
 * counts: the tracker answers soon after an onset, and an analyzer replaces it once its frame is
 * clear enough. Positions and timers are sample counts relative to the current block, so they go
 * negative as time passes. SetSampleRate must have chosen a set of analyzers before anything is
 * processed, which the constructor sees to.
 */
#include "engine/models/stomps/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/dsp/Kernels.h"

namespace AudioEngine::VL2 {

namespace {
constexpr float kPitchClarityThreshold = 0.5f;
// Used twice: as the least two-period correlation ProcessBlock accepts, and in PickPeak as the
// share of the largest peak an earlier peak must exceed. A change moves both decisions.
constexpr float kPitchCorrelationThreshold = 0.9f;
constexpr float kPitchLevelFloor = 1e-6f;  // -120 dB

// Zero, negative and NaN levels give -1000, below every threshold they are compared with, so
// silence never reaches the logarithm.
float PitchDb(float x) { return x > 0.0f ? 20.0f * std::log10(x) : -1000.0f; }
}  // namespace

void PitchDftFailures::ReportStatus(dsp::DftStatus status) {
  if (status == dsp::DftStatus::kCreateFailed && !create) {
    create = true;
    utils::DebugOutput("FAIL: Create Descriptor\n");
  } else if (status == dsp::DftStatus::kCommitFailed && !commit) {
    commit = true;
    utils::DebugOutput("FAIL: Commit Descriptor\n");
  }
}

void PitchDftFailures::ReportCompute() {
  if (compute) return;
  compute = true;
  utils::DebugOutputFromAudioThread("FAIL: FFT compute\n");
}

// ---------------------------------------------------------------------------------------------

PitchFrameAnalyzer::PitchFrameAnalyzer(int n, int hop, PitchDftFactory factory,
                                       PitchDftFailures* failures)
    : n_(n), hop_(hop), failures_(failures) {
  dft_ = factory ? factory(n) : std::make_unique<dsp::RealDft>(n);
  failures_->ReportStatus(dft_->Status());
  // The frame and the transform buffer hold two floats more than the window: n real samples become
  // n / 2 + 1 complex bins in place.
  window_ = blocks_.Allocate(static_cast<std::size_t>(n), 16);
  frame_ = blocks_.Allocate(static_cast<std::size_t>(n) + 2, 16);
  work_ = blocks_.Allocate(static_cast<std::size_t>(n) + 2, 16);
  const float step = static_cast<float>(2.0 * std::numbers::pi / n);
  for (int i = 0; i < n; ++i) window_[i] = 0.5f - 0.5f * std::cos(step * static_cast<float>(i));
  Clear();
}

void PitchFrameAnalyzer::Clear() {
  fill_ = 0;
  clarity_ = 0.0f;
  lag_ = 2.0f;
  level_ = kPitchLevelFloor;
  correlation_ = 0.0f;
  std::fill(frame_, frame_ + n_ + 2, 0.0f);
  std::fill(work_, work_ + n_ + 2, 0.0f);
}

// The zeroed samples count as already fed, so an analysis after this may cover part silence.
void PitchFrameAnalyzer::Rest() {
  const int fill = fill_;
  Clear();
  fill_ = fill;
}

// Collects samples until the frame is full, analyses it, then keeps the newest n - hop. With n =
// 2048 and hop = 1024 the first analysis comes after 2048 samples and the next ones every 1024.
// When one call completes several frames, only the last one's results remain.
void PitchFrameAnalyzer::Feed(const float* samples, int count) {
  while (count > 0) {
    const int k = std::min(count, n_ - fill_);
    std::memcpy(frame_ + fill_, samples, sizeof(float) * static_cast<std::size_t>(k));
    fill_ += k;
    samples += k;
    count -= k;
    if (fill_ == n_) {
      Analyse();
      std::memmove(frame_, frame_ + hop_, sizeof(float) * static_cast<std::size_t>(n_ - hop_));
      fill_ = n_ - hop_;
    }
  }
}

void PitchFrameAnalyzer::Analyse() {
  for (int i = 0; i < n_; ++i) work_[i] = frame_[i] * window_[i];
  // The buffer still holds the previous inverse transform, so its two extra floats are cleared
  // too.
  work_[n_] = work_[n_ + 1] = 0.0f;
  // A failed transform is told once and the analysis goes on with what the buffer holds.
  if (!dsp::DftStatusIsOk(dft_->Forward(work_))) failures_->ReportCompute();
  // Dropping the phases makes the inverse transform peak at lag 0 and at multiples of the period,
  // wherever the waveform started in the frame.
  for (int k = 1; k < n_ / 2; ++k) {
    const float re = work_[2 * k], im = work_[2 * k + 1];
    work_[2 * k] = std::sqrt(re * re + im * im);
    work_[2 * k + 1] = 0.0f;
  }
  if (!dsp::DftStatusIsOk(dft_->Backward(work_))) failures_->ReportCompute();
  PickPeak(work_);

  // Without a peak the clarity is 0 and the lag is an old one: there is nothing to refine, and
  // ProcessBlock passes this analyzer over.
  if (clarity_ > 0.0f) RefineLag();
  correlation_ = TwoPeriodCorrelation(std::clamp(static_cast<int>(std::lround(lag_)), 1, n_ / 2));
}

// 2 C / E over the newest two periods of the unwindowed frame: 1 for a signal that repeats
// exactly after `lag` samples.
float PitchFrameAnalyzer::TwoPeriodCorrelation(int lag) const {
  // With n = 2048 and a lag of 100, the energy covers samples 1848 to 2047 and the products pair
  // 1848..1947 with 1948..2047. The lag must not exceed n / 2, or the start would be negative.
  const int m = n_ - 2 * lag;
  double energy = 0.0, cross = 0.0;
  for (int k = m; k < n_; ++k) energy += double(frame_[k]) * frame_[k];
  for (int k = m; k < n_ - lag; ++k) cross += double(frame_[k]) * frame_[k + lag];
  // A frame of silence has no energy to divide by and counts as uncorrelated.
  return std::fabs(energy) > 1e-30 ? static_cast<float>(2.0 * cross / energy) : 0.0f;
}

// The window's own autocorrelation bends every peak of r toward shorter lags, by a few percent
// for a low note in a short frame. The lag moves to the nearest maximum of the two-period
// correlation of the unwindowed frame and is placed between samples by a parabola there.
void PitchFrameAnalyzer::RefineLag() {
  // Staying strictly between these bounds keeps both neighbours of the lag valid for
  // TwoPeriodCorrelation, which needs two whole periods in the frame.
  const int lowest = kLowestLag - 1, highest = n_ / 2 - 1;
  int top = std::clamp(static_cast<int>(std::lround(lag_)), lowest + 1, highest - 1);
  float value = TwoPeriodCorrelation(top);
  // At most a tenth of the lag away: a climb never wanders to another period. The direction is
  // chosen once, so each step evaluates one new lag.
  const int reach = top / 10 + 2;
  const float up = TwoPeriodCorrelation(top + 1), down = TwoPeriodCorrelation(top - 1);
  const int direction = up > value && up >= down ? 1 : (down > value ? -1 : 0);
  float next = direction > 0 ? up : down;
  // Climbs while the correlation strictly rises, so a plateau ends it. From a lag of 200 it takes
  // at most 22 steps.
  for (int step = 0; direction != 0 && step < reach; ++step) {
    const int candidate = top + direction;
    if (candidate <= lowest || candidate >= highest || !(next > value)) break;
    top = candidate;
    value = next;
    next = TwoPeriodCorrelation(top + direction);
  }
  if (top <= lowest || top >= highest) return;
  const float a = TwoPeriodCorrelation(top - 1), c = TwoPeriodCorrelation(top + 1);
  const float curvature = (a + c) / 2.0f - value;
  // Vertex of the parabola through the three values. With 0.90, 0.98 and 0.94 the curvature is
  // -0.06 and the offset -0.04 / -0.24, about 0.17 samples toward the higher neighbour. A
  // curvature of 0 or more has no maximum, so the whole lag stands.
  lag_ = static_cast<float>(top) + (curvature < 0.0f ? (a - c) / (4.0f * curvature) : 0.0f);
}

// Takes level, clarity and a first lag from r, where r[0] is the value at lag 0 that the peaks are
// measured against.
void PitchFrameAnalyzer::PickPeak(const float* r) {
  level_ = std::max(r[0], kPitchLevelFloor);
  const int last = n_ / 2 - 1;
  float largest = 0.0f;
  int lastPeak = -1;
  for (int t = kLowestLag - 1; t <= last; ++t)
    if (r[t] > r[t - 1] && r[t] > r[t + 1]) {
      largest = std::max(largest, r[t]);
      lastPeak = t;
    }
  if (lastPeak < 0) {
    clarity_ = 0.0f;
    return;
  }
  clarity_ = largest / r[0];
  int h = lastPeak;
  // Multiples of the period peak almost as high as the period itself, so the shortest lag near the
  // maximum wins. Peaks of 0.85 at lag 100 and 0.88 at 200 give a limit of 0.792, and 100 is
  // taken. The last peak serves only when no peak is above zero.
  for (int t = kLowestLag - 1; t <= last; ++t)
    if (r[t] > r[t - 1] && r[t] > r[t + 1] && r[t] > kPitchCorrelationThreshold * largest) {
      h = t;
      break;
    }
  const float a = r[h - 1], b = r[h], c = r[h + 1];
  const float curvature = (a + c) / 2.0f - b;
  lag_ = static_cast<float>(h) + (curvature < 0.0f ? (a - c) / (4.0f * curvature) : 0.0f);
  // In long frames the chosen peak's height is divided by a factor that falls with the lag, so low
  // notes are not judged unclear. For n = 2048 and h = 650 the factor is about 0.5, and a ratio of
  // 0.4 becomes 0.8. Over the lags searched it stays above 0.1, so the division is sound.
  if (n_ >= 2048) {
    const double bend = (std::cos(2.0 * std::numbers::pi * h / (1.2695 * n_)) + 1.0) / 2.0;
    clarity_ = static_cast<float>(std::min(1.0, (double(r[h]) / r[0]) / bend));
  }
}

// ---------------------------------------------------------------------------------------------

PitchOnsetDetector::PitchOnsetDetector()
    : upper_(std::pow(10.0f, -15.0f / 20.0f)), lower_(std::pow(10.0f, -18.0f / 20.0f)) {
  highPass_.SetHighpass(5.0f, 0.5f, 44100.0f);
  SetSampleRate(44100.0f);
}

void PitchOnsetDetector::SetSampleRate(float rate) {
  // At 44100 Hz the holds are 529 and 1587 samples.
  holdA_ = static_cast<int>(rate * 12.0f * 0.001f);
  holdB_ = static_cast<int>(rate * 36.0f * 0.001f);
}

void PitchOnsetDetector::Rest() {
  onset_ = falling_ = false;
  envelope_ = previous_ = beforePrevious_ = candidate_ = 0.0f;
  holdCounter_ = onsetTimer_ = state_ = 0;
  highPass_.ClearState();
}

// Works in two passes: a peak-holding envelope of the filtered signal, then a level state machine
// over it. The onset flag describes this block only, so it must be read before the next call.
void PitchOnsetDetector::Process(const float* in, int n) {
  onset_ = false;
  std::memcpy(filtered_, in, sizeof(float) * static_cast<std::size_t>(n));
  highPass_.Process(filtered_, n);
  for (int i = 0; i < n; ++i) {
    const float x = filtered_[i];
    if (x >= envelope_) {
      envelope_ = x;
      falling_ = false;
    } else if (!falling_) {
      // The first sample below the peak starts the hold time and a new search for the next lower
      // peak.
      previous_ = x;
      falling_ = true;
      beforePrevious_ = envelope_;
      candidate_ = 0.0f;
      holdCounter_ = 0;
    } else {
      // Keeps the largest local maximum seen since the fall began.
      if (x < previous_ && previous_ > beforePrevious_ && previous_ > candidate_)
        candidate_ = previous_;
      beforePrevious_ = previous_;
      previous_ = x;
      // When the hold passes without the envelope being reached, it drops to that maximum. After a
      // peak of 0.8, later ones of 0.6 and 0.7 bring it to 0.7, and with none it drops to 0.
      if (-holdCounter_ > holdA_) {
        envelope_ = candidate_;
        candidate_ = 0.0f;
        holdCounter_ = 0;
      }
    }
    envelopes_[i] = envelope_;
    --holdCounter_;
  }
  for (int j = 0; j < n; ++j) {
    const float e = envelopes_[j];
    // State 0 is undecided, 1 loud, 2 quiet. Only the step from quiet to loud is an onset, so a
    // signal already loud at the start reports none. The 3 dB between the two limits keeps a
    // wavering level from triggering repeatedly.
    if (state_ == 0) {
      if (e > upper_)
        state_ = 1;
      else if (e < lower_)
        state_ = 2;
    } else if (state_ == 1) {
      // The timer restarted by an onset must also run past the hold, so a brief dip just after an
      // attack does not arm another.
      if (e < lower_ && -onsetTimer_ > holdB_) state_ = 2;
    } else if (e > upper_) {
      onset_ = true;
      state_ = 1;
      onsetTimer_ = j;
    }
    // Bounded so that a detector left open for days never overflows.
    if (onsetTimer_ > -(1 << 30)) --onsetTimer_;
  }
}

// ---------------------------------------------------------------------------------------------

PitchPeakIntervalTracker::PitchPeakIntervalTracker() { SetSampleRate(44100.0f); }

void PitchPeakIntervalTracker::SetSampleRate(float rate) {
  timeout_ = rate * 20.0f * 0.001f;
  highPass_.SetHighpass(5.0f, 0.5f, rate);
  lowPass_.SetLowpass(2000.0f, 0.5f, rate);
  highPass_.ClearState();
  lowPass_.ClearState();
}

void PitchPeakIntervalTracker::Rest() {
  period_ = kFirstPeriod;
  found_ = false;
  largest_ = 0.0f;
  largestPosition_ = halfWave_ = 0;
  lastPeak_ = -1;
  reference_ = noteState_ = 0;
  upperBound_ = lowerBound_ = 0.0f;
  highPass_.ClearState();
  lowPass_.ClearState();
}

void PitchPeakIntervalTracker::StartNote(float db) {
  reference_ = largestPosition_;
  upperBound_ = db + 3.0f;
  lowerBound_ = db - 3.0f;
}

// Runs at the end of each positive half wave with its peak. State 0 waits for a peak above -15 dB,
// state 1 for a second one of similar height, and state 2 holds the interval found.
void PitchPeakIntervalTracker::Evaluate() {
  const float p = PitchDb(largest_);
  if (noteState_ == 0) {
    if (p > -15.0f) {
      StartNote(p);
      noteState_ = 1;
    }
  } else if (noteState_ == 1) {
    // A clearly louder peak means the attack is still growing, so measuring restarts from it. A
    // peak more than 3 dB lower is ignored and the wait goes on.
    if (p > upperBound_) {
      StartNote(p);
    } else if (p > lowerBound_) {
      lastPeak_ = largestPosition_;
      found_ = true;
      // A reference 300 samples before this block and a peak at 141 give a period of 441, which is
      // 100 Hz at 44100 Hz. Later peaks do not update it.
      period_ = static_cast<float>(largestPosition_ - reference_);
      noteState_ = 2;
    }
  } else {
    if (p > -24.0f) lastPeak_ = largestPosition_;
    // Positions before this block are negative, so the negated one is the age of the last strong
    // peak.
    if (static_cast<float>(-lastPeak_) > timeout_) {
      found_ = false;
      noteState_ = 0;
    }
  }
}

void PitchPeakIntervalTracker::Process(const float* in, int n) {
  std::memcpy(copy_, in, sizeof(float) * static_cast<std::size_t>(n));
  highPass_.Process(copy_, n);
  lowPass_.Process(copy_, n);
  for (int i = 0; i < n; ++i) {
    const float x = copy_[i];
    if (halfWave_ == 0) {
      if (x > largest_) {
        largest_ = x;
        largestPosition_ = i;
      }
      if (x < 0.0f) {
        Evaluate();
        halfWave_ = 1;
      }
    } else if (x >= 0.0f) {
      // The first sample of the new half wave replaces the old peak, which Evaluate has already
      // used.
      halfWave_ = 0;
      largest_ = x;
      largestPosition_ = i;
    }
  }
  // Positions stay relative to the next block; bounded so that long silence never overflows.
  const auto shift = [n](int& position) { position = std::max(position - n, -(1 << 30)); };
  // The positions must move together because Evaluate subtracts one from another. After a block of
  // 512, a peak at 500 becomes -12.
  shift(largestPosition_);
  shift(lastPeak_);
  shift(reference_);
}

// ---------------------------------------------------------------------------------------------

MultiPitchDetector::MultiPitchDetector(PitchDftFactory factory) {
  // Frames are 2048, 1024, 512 and 256 samples up to 48 kHz and twice that above, so they span a
  // similar time. Each moves on by half its length.
  for (int k = 0; k < kAnalyzers; ++k) {
    const int n = 2048 >> k;
    upTo48k_[k] = std::make_unique<PitchFrameAnalyzer>(n, n / 2, factory, &failures_);
    above48k_[k] = std::make_unique<PitchFrameAnalyzer>(2 * n, n, factory, &failures_);
  }
  SetSampleRate(44100.0f);
  state_ = 0;
  sinceOnset_ = sinceInterval_ = 0;
  period_ = 2.0f * longestPeriod_;
}

void MultiPitchDetector::SetSampleRate(float rate) {
  // The negated comparison also refuses NaN. An unchanged rate returns early, so a running
  // detection is not cleared.
  if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
  sampleRate_ = rate;
  longestPeriod_ = rate / kLowestFrequency;
  auto& set = rate <= 48000.0f ? upTo48k_ : above48k_;
  for (int k = 0; k < kAnalyzers; ++k) {
    set[k]->Clear();
    currentList_[k] = set[k].get();
  }
  current_ = currentList_;
  onset_.SetSampleRate(rate);
  tracker_.SetSampleRate(rate);
  intervalTimeout_ = static_cast<int>(rate * 45.0f * 0.001f);
  // Twice the longest period stands for no pitch: it reads as 32.5 Hz at any rate, finite and
  // below the lowest note.
  period_ = 2.0f * longestPeriod_;
  lowPass_.SetFormat(1, rate);
  lowPass_.SetCutoff(2000.0f);
  lowPass_.Reset();
  highPass_.SetHighpass(5.0f, 1.0f, rate);
  highPass_.ClearState();
}

void MultiPitchDetector::Rest() {
  for (int k = 0; k < kAnalyzers; ++k) current_[k]->Rest();
  onset_.Rest();
  tracker_.Rest();
  lowPass_.Reset();
  highPass_.ClearState();
  state_ = sinceOnset_ = sinceInterval_ = 0;
  period_ = 2.0f * longestPeriod_;
}

void MultiPitchDetector::Process(const float* in, int frames) {
  if (!in || frames <= 0) return;
  for (int done = 0; done < frames;) {
    // The stages copy each piece into buffers of fixed size, so it must not exceed kBlock.
    const int n = std::min(frames - done, PitchOnsetDetector::kBlock);
    ProcessBlock(in + done, n);
    done += n;
  }
}

void MultiPitchDetector::ProcessBlock(const float* in, int n) {
  onset_.Process(in, n);
  std::memcpy(work_, in, sizeof(float) * static_cast<std::size_t>(n));
  highPass_.Process(work_, n);
  lowPass_.Process(work_, n);
  tracker_.Process(work_, n);
  // The tiny offset keeps silence out of the slow subnormal range. Even 4096 such samples have an
  // energy near 4e-33, below the limit in TwoPeriodCorrelation, so they never pass as a pitch.
  for (int i = 0; i < n; ++i) work_[i] += 1e-18f;
  for (int k = 0; k < kAnalyzers; ++k) current_[k]->Feed(work_, n);

  // A pitch already held by an analyzer may decay to -48 dB, while a new one must exceed -24 dB.
  const float levelThreshold = state_ == 3 ? -48.0f : -24.0f;
  float best = 0.0f, chosenLag = 0.0f;
  bool found = false;
  // The clearest analyzer that passes every limit wins, and the longer frame wins a tie.
  for (int k = 0; k < kAnalyzers; ++k) {
    const PitchFrameAnalyzer& a = *current_[k];
    if (a.Correlation() > kPitchCorrelationThreshold && a.Clarity() > kPitchClarityThreshold &&
        PitchDb(a.Level()) > levelThreshold && a.Clarity() > best) {
      best = a.Clarity();
      chosenLag = a.Lag();
      found = true;
    }
  }
  // State 0 has no pitch, 1 follows an onset, 2 uses the tracker's interval and 3 an analyzer's
  // lag. An onset is acted on only in state 0.
  switch (state_) {
    case 0:
      if (onset_.Onset()) {
        sinceOnset_ = 0;
        state_ = 1;
      } else if (found) {
        period_ = chosenLag;
        state_ = 3;
      }
      break;
    case 1:
      sinceOnset_ += n;
      if (tracker_.Found()) {
        sinceInterval_ = 0;
        // A note's first interval is at least one sample; a degenerate one never makes the
        // frequency infinite.
        period_ = std::max(tracker_.Period(), 1.0f);
        state_ = 2;
      } else if (found) {
        period_ = chosenLag;
        state_ = 3;
      } else if (static_cast<float>(sinceOnset_) > 1.5f * longestPeriod_) {
        period_ = 2.0f * longestPeriod_;
        state_ = 0;
      }
      break;
    case 2:
      sinceInterval_ += n;
      if (found) {
        period_ = chosenLag;
        // The tracker's period is provisional: an analyzer must confirm a pitch within 45 ms or it
        // is dropped.
        state_ = 3;
      } else if (sinceInterval_ > intervalTimeout_) {
        period_ = 2.0f * longestPeriod_;
        state_ = 0;
      }
      break;
    default:
      if (found)
        period_ = chosenLag;
      else
        state_ = 0;
      break;
  }
}

}  // namespace AudioEngine::VL2
