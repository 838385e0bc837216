#pragma once
// The voice probability of one 10 ms frame, from what the noise suppressor
// and the voice detector saw in it, for the aggressive level's gate (below
// 0.5 the frame is silenced, 0.5 passes).
//
// Steady noise (fans, hiss, hum): the suppressor's speech indicator starts
// voice, the detector keeps it going, and a short hang-over keeps word ends.
// A word that starts under the noise can stay below the indicator's onset
// mark for its first syllable, so a rise in level starts voice too: with the
// detector on, three frames in a row standing above the background's mean
// level by 1.5 times its mean deviation (2 dB at least). That needs a
// background that is well known: about half of the last second outside
// voice. A fricative that starts a word (the "th" of "thirty") can lie
// under the noise over the whole band, but above about 2 kHz steady noise
// varies by a fraction of a dB from frame to frame, so one frame standing
// 0.8 dB (and 3 mean deviations) above the background's high band starts
// voice too, without the detector, which misses such sounds. And once the
// talker's level is known, a frame within 6 dB of it and 3 dB above the
// background, with the detector on, starts voice: at low SNR the
// suppressor's indicator can stay low through whole loud words, and the
// background is then too seldom heard to count as well known. In chatter,
// once recognised, chatter's own rules below filter every onset, and the
// high band's rise does not count (chatter's high band is no steady floor).
// The detector alone keeps voice going for at most 150 ms after the last
// frame the indicator or the talker's level vouched for: a word's quiet end
// is shorter than that, while the detector's false alarms on noise, and its
// firing on chatter before chatter is recognised, can run for seconds.
//
// Chatter (other people talking in the room): the suppressor and the detector
// both take it for speech, since it is. What sets the user apart is level: they
// are close to the microphone. So the talker's level is learnt from frames
// that are surely voice, and when the detector keeps firing for 300 ms, more
// than 200 ms after anything came within 10 dB of that level, the background
// is taken for chatter (on steady noise its false alarms come in shorter runs);
// 200 ms suffice when the suppressor's indicator fired on half of the run as
// well, which it seldom does on steady noise away from the talker but does on
// chatter, so the talker's first pause in a chattering room is silenced
// sooner.
// From then on a frame counts as voice only near the talker's level, or when
// it stands clearly above the chatter's recent peaks, over the whole band or
// above 2 kHz (a fricative that starts a word is quiet overall but stands out
// there, where voiced chatter is weak). Near the talker's level the detector
// alone will do: the indicator often lags a word's first frame. A fricative
// can lie under the chatter's peaks even above 2 kHz, yet it is shaped unlike
// voiced chatter, which carries most of its energy below: a frame whose high
// band lies within 6 dB of the whole band, and 5 dB above the chatter's mean
// there, starts voice too. Inside a phrase the quiet stretches fall below
// all of these, so the hang-over after the talker's own level (over the
// whole band or above 2 kHz, where a fricative word reaches it) is long
// (200 ms). Chatter mode ends once the detector has mostly gone quiet in the
// pauses between the talker's phrases. In chatter a lone frame that starts
// voice may be a peak of the chatter itself: it passes, but voice holds on
// (with its hang-over) only once the next frame starts voice too; the lone
// frame then counts towards the long hang-over like the ones after it.
//
// Until the talker has been heard there is no level of theirs to go by, only
// the background's: the indicator starts voice only 4 dB and 2.5 mean
// deviations (8 dB at most) above the background's mean level (chatter's
// level swings more than steady noise's), and the talker's level is learnt
// from such frames.
// So chatter that was there before the talker spoke is silenced at its own
// level too (it is where the background is). A talker already speaking when
// the gate starts is heard from the first pause on, once the background has
// been heard.
//
// Real-time safe: no allocation, constant time.
#include <algorithm>
#include <cmath>

#include "platform/dsp/voice_hangover.hpp"

namespace quorvane::platform {

// What one frame showed.
struct VoiceFrame {
  float indicator = 0.0f;       // the suppressor's speech indicator for this frame, about [0, 1]
  bool detected = false;        // the voice detector's verdict
  float level_db = 0.0f;        // the frame's energy (any fixed reference)
  float high_level_db = 0.0f;   // its energy above about 2 kHz (same reference)
};

class VoiceProbability {
 public:
  float update(const VoiceFrame& f) {
    const bool in_voice = hangover_.in_voice();
    const bool evidence = f.indicator >= kOnsetIndicator || f.detected;
    const bool at_talker_level = talker_.known() && f.level_db >= talker_.level() - kTalkerRange;

    if (!background_.started()) background_.start(f.level_db);
    if (!high_background_.started()) high_background_.start(f.high_level_db);
    const bool level_rise = background_.rises(f.level_db) && f.detected && background_.well_known();
    const bool high_rise = high_background_.rises(f.high_level_db) && high_background_.well_known() && !chatter_;
    const bool near_talker = f.detected && talker_.known() && f.level_db >= talker_.level() - kNearTalker &&
                             f.level_db >= background_.mean() + kNearTalkerAbove;
    bool onset = f.indicator >= kOnsetIndicator;
    if (!talker_.known()) {
      const float above =
          std::clamp(kAboveBackgroundDeviations * background_.deviation(), kAboveBackground, kAboveBackgroundMost);
      onset = onset && f.level_db >= background_.mean() + above;
    }
    onset = onset || level_rise || high_rise || near_talker;
    frames_on_detector_alone_ =
        onset || at_talker_level ? 0 : std::min(frames_on_detector_alone_ + 1, kDetectorAlone + 1);
    bool keep = in_voice && f.detected && frames_on_detector_alone_ <= kDetectorAlone;
    bool talker = false;
    if (chatter_) {
      const bool at_talker_high = talker_high_.known() && f.high_level_db >= talker_high_.level() - kTalkerRange;
      const bool fricative = f.high_level_db >= f.level_db - kFricativeTilt &&
                             f.high_level_db >= high_background_.mean() + kFricativeAbove;
      onset = (onset && (at_talker_level || f.level_db >= chatter_peak_.level() + kAboveChatter ||
                         f.high_level_db >= std::min(talker_high_.level() - kTalkerRange,
                                                     chatter_high_peak_.level() + kAboveChatter))) ||
              (f.detected && at_talker_level) || fricative;
      keep = keep && (at_talker_level || at_talker_high);
      talker = (onset || keep) && (at_talker_level || at_talker_high);
    }

    track_chatter(f, evidence && at_talker_level);
    const bool outside_voice = !in_voice && !onset;
    background_.hear(f.level_db, outside_voice);
    high_background_.hear(f.high_level_db, outside_voice);
    if (outside_voice) {
      chatter_peak_.hear(f.level_db);
      chatter_high_peak_.hear(f.high_level_db);
    }

    const bool lone = chatter_ && onset && !in_voice && !after_lone_onset_;
    after_lone_onset_ = lone;
    float p = 1.0f;
    if (lone) {
      hangover_.update(false, false, 0.0f);  // no hang-over yet
      if (talker) hangover_.count_talker_frame();
    } else {
      p = hangover_.update(onset || keep, talker, 0.5f * f.indicator / kOnsetIndicator);
    }

    const bool sure = onset && f.detected && f.indicator >= kSureIndicator;  // never on a level rise alone
    talker_.hear(f.level_db, sure);
    talker_high_.hear(f.high_level_db, sure);
    if (onset || keep) {
      talker_.fall();
      talker_high_.fall();
    }
    if (!chatter_ && (chatter_run_ >= kChatterRun ||
                      (chatter_run_ >= kVoicedChatterRun && 2 * run_indicator_frames_ >= chatter_run_))) {
      // Until now chatter kept the gate open: its peaks are those of the run,
      // or those heard outside voice before, if higher.
      chatter_ = true;
      detector_rate_ = 1.0f;
      chatter_peak_.raise_to(run_peak_);
      chatter_high_peak_.raise_to(run_high_peak_);
    } else if (chatter_ && detector_rate_ < kChatterEnd) {
      chatter_ = false;
    }
    return p;
  }

 private:
  static constexpr float kOnsetIndicator = 0.25f;  // starts voice
  static constexpr float kSureIndicator = 0.5f;    // with the detector: surely voice
  static constexpr int kShortHang = 6;              // frames (60 ms)
  static constexpr int kLongHang = 20;              // frames (200 ms)
  static constexpr int kTalkerFramesForLongHang = 3;
  static constexpr int kDetectorAlone = 15;         // frames (150 ms) the detector alone keeps voice going
  static constexpr float kTalkerRange = 10.0f;      // dB below the talker's level still counted as them
  static constexpr float kAboveChatter = 3.0f;      // dB above the chatter's recent peak
  static constexpr float kAboveBackground = 4.0f;   // dB above the background, until the talker is known
  static constexpr float kAboveBackgroundDeviations = 2.5f;  // and mean deviations above it
  static constexpr float kAboveBackgroundMost = 8.0f;        // dB, however much the background swings
  static constexpr float kNearTalker = 6.0f;        // dB below the talker: starts voice with the detector
  static constexpr float kNearTalkerAbove = 3.0f;   // dB above the background for that
  static constexpr float kFricativeTilt = 6.0f;     // dB the high band lies below the whole band at most
  static constexpr float kFricativeAbove = 5.0f;    // dB above the chatter's mean high band
  static constexpr int kChatterRun = 30;            // detector frames in a row without the talker
  static constexpr int kVoicedChatterRun = 20;      // the same, the indicator on for half of them
  static constexpr float kRateStep = 0.02f;         // detector rate between the talker's words
  static constexpr float kChatterEnd = 0.3f;

  // The talker's level: the peak over runs of three sure frames (the lowest
  // of the three, so a click cannot set it), falling 1 dB per second of voice
  // so that it follows a talker who moves away; it holds through pauses.
  class TalkerLevel {
   public:
    bool known() const { return known_; }
    float level() const { return level_; }
    void hear(float db, bool sure) {
      if (!sure) {
        run_ = 0;
        return;
      }
      const float run_low = std::min({db, last_[0], last_[1]});
      last_[1] = last_[0];
      last_[0] = db;
      if (++run_ < 3) return;
      run_ = 3;
      level_ = known_ ? std::max(level_, run_low) : run_low;
      known_ = true;
    }
    void fall() { level_ -= 0.01f; }

   private:
    bool known_ = false;
    float level_ = 0.0f;
    float last_[2] = {0.0f, 0.0f};  // the two sure frames before this one
    int run_ = 0;
  };

  // When a level counts as a rise over the background: at least `min_db`
  // and `deviations` mean deviations above its mean, `frames` in a row.
  struct RiseRule {
    float min_db;
    float deviations;
    int frames;
  };

  // The background heard outside voice: its mean level and mean deviation
  // (following over about 20 frames), and the share of recent frames that were
  // outside voice (over about 50 frames).
  class Background {
   public:
    explicit Background(RiseRule rise) : rise_(rise) {}
    bool started() const { return started_; }
    float mean() const { return mean_; }
    float deviation() const { return deviation_; }
    void start(float db) {
      mean_ = db;
      started_ = true;
    }
    bool well_known() const { return share_outside_voice_ >= 0.5f; }
    // Whether `db` stands above the background, now and on the frames before,
    // as the rise rule asks.
    bool rises(float db) {
      const bool above = db >= mean_ + std::max(rise_.min_db, rise_.deviations * deviation_);
      rise_run_ = above ? std::min(rise_run_ + 1, rise_.frames) : 0;
      return rise_run_ >= rise_.frames;
    }
    void hear(float db, bool outside_voice) {
      share_outside_voice_ += kShareStep * ((outside_voice ? 1.0f : 0.0f) - share_outside_voice_);
      if (!outside_voice) return;
      deviation_ += kLevelStep * (std::abs(db - mean_) - deviation_);
      mean_ += kLevelStep * (db - mean_);
    }

   private:
    static constexpr float kLevelStep = 0.05f;
    static constexpr float kShareStep = 0.02f;
    bool started_ = false;
    float mean_ = 0.0f;
    float deviation_ = 2.0f;  // dB, until measured
    float share_outside_voice_ = 0.0f;
    RiseRule rise_;
    int rise_run_ = 0;
  };

  // The background's recent peak, from frames outside voice, falling 2 dB per
  // second.
  class PeakLevel {
   public:
    float level() const { return level_; }
    void hear(float db) {
      level_ = started_ ? std::max(db, level_ - 0.02f) : db;
      started_ = true;
    }
    void raise_to(const PeakLevel& other) {
      if (!other.started_) return;
      level_ = started_ ? std::max(level_, other.level_) : other.level_;
      started_ = true;
    }

   private:
    bool started_ = false;
    float level_ = 0.0f;
  };

  // Counts, while the talker's level has been absent for longer than the long
  // hang-over, how long the detector has fired in a row (and the peaks of
  // that run, and on how many of its frames the indicator fired) and how
  // often it fires.
  void track_chatter(const VoiceFrame& f, bool talker_level_frame) {
    frames_without_talker_ = talker_level_frame ? 0 : std::min(frames_without_talker_ + 1, kLongHang + 1);
    if (talker_.known() && frames_without_talker_ > kLongHang) {
      detector_rate_ += kRateStep * ((f.detected ? 1.0f : 0.0f) - detector_rate_);
      chatter_run_ = f.detected ? chatter_run_ + 1 : 0;
    } else {
      chatter_run_ = 0;
    }
    if (chatter_run_ == 1) {
      run_peak_ = run_high_peak_ = PeakLevel{};
      run_indicator_frames_ = 0;
    }
    if (chatter_run_ > 0) {
      run_peak_.hear(f.level_db);
      run_high_peak_.hear(f.high_level_db);
      if (f.indicator >= kOnsetIndicator) ++run_indicator_frames_;
    }
  }

  VoiceHangover hangover_{kShortHang, kLongHang, kTalkerFramesForLongHang};
  Background background_{RiseRule{2.0f, 1.5f, 3}};
  Background high_background_{RiseRule{0.8f, 3.0f, 1}};  // above about 2 kHz
  TalkerLevel talker_;
  TalkerLevel talker_high_;
  PeakLevel chatter_peak_;
  PeakLevel chatter_high_peak_;
  PeakLevel run_peak_;  // over the detector's current run without the talker
  PeakLevel run_high_peak_;
  bool chatter_ = false;
  int frames_without_talker_ = kLongHang + 1;
  int chatter_run_ = 0;
  int run_indicator_frames_ = 0;
  bool after_lone_onset_ = false;  // the last frame was a lone onset in chatter
  int frames_on_detector_alone_ = 0;
  float detector_rate_ = 0.0f;
};

}  // namespace quorvane::platform
