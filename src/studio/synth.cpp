/*
 * Turns a synthesis request into a stored clip in two stages. The calling thread checks the input,
 * claims the one current-job entry, makes sure a worker process is running and starts a job
 * thread, then answers with the job id. The job thread sends the request to the worker, relays its
 * progress, writes the audio and the index entry, and reports the outcome as an event with the
 * same id. The stages share the current job and the worker slot, each under its own mutex; where
 * both are held, the job mutex is taken first.
 */
#include "studio/synth.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "common/float_text.hpp"
#include "common/unicode_text.hpp"

namespace quorvane::studio {
namespace fs = std::filesystem;

namespace {

// How often a job waiting for the worker looks whether the studio is closing.
constexpr std::chrono::milliseconds kClosingPoll{200};

// What the job thread works from, owned by value so that nothing refers back to the caller's
// arguments. text and title are the trimmed or derived forms that go into the stored record; input
// keeps the strings as they arrived.
struct ClipJob {
  std::string job_id;
  ClipRequest request;
  StudioSynthInput input;
  std::string title;
  std::string text;
};

void emit_clip_progress(const StudioState& state, const ClipProgressPayload& progress) {
  Json payload = Json::object();
  payload["jobId"] = progress.job_id;
  payload["stage"] = progress.stage;
  payload["fraction"] = f32_as_json_number(progress.fraction);
  state.emit(kEventClipProgress, payload);
}

// Sent once store_result has succeeded, so the index entry exists before a listener hears of it.
// The clip id doubles as the job id.
void emit_clip_done(const StudioState& state, const ClipMeta& meta) {
  Json payload = Json::object();
  payload["jobId"] = meta.id;
  payload["meta"] = clip_meta_json(meta);
  state.emit(kEventClipDone, payload);
}

void emit_clip_failed(const StudioState& state, const std::string& job_id, const StudioError& error) {
  Json payload = Json::object();
  payload["jobId"] = job_id;
  // An error the worker reported keeps its own code and message; every other kind is folded into
  // "internal" with its display text.
  if (error.kind == StudioError::Kind::WorkerReported) {
    payload["errorCode"] = error.code;
    payload["errorMessage"] = error.message;
  } else {
    payload["errorCode"] = "internal";
    payload["errorMessage"] = error.display();
  }
  state.emit(kEventClipFailed, payload);
}

// Stores the result: both audio files durably, then the index entry.
std::expected<ClipMeta, StudioError> store_result(StudioState& state, const ClipJob& job, ResultEvent& result) {
  uint64_t now_ms = state.clock().wall_ms();
  // Duration, sample rate and character count are the worker's figures, the rest comes from the
  // job. The creation time is cut to whole seconds: 1700000000999 ms becomes 1700000000.
  ClipMeta meta{job.job_id,
                job.title,
                job.input.tts_voice_id,
                job.input.target_voice_id,
                job.input.target_voice_name,
                static_cast<int64_t>(now_ms / 1000),
                result.meta.duration_s,
                result.meta.sample_rate,
                result.meta.char_count,
                job.text,
                job.input.pitch_st,
                job.input.speaking_rate,
                job.input.index_rate};
  // The index entry is added last: a failed write returns before add_clip, so no entry is made for
  // audio that was not written.
  auto audio_path = clip_audio_path(state.clips_dir(), job.job_id);
  if (!audio_path) return std::unexpected(StudioError(audio_path.error()));
  if (auto written = write_clip_audio(*audio_path, result.wav); !written)
    return std::unexpected(StudioError(written.error()));
  // With no source audio in the result, the second file is left out and the clip is stored all the
  // same; the record has no flag for it.
  if (!result.source_wav.empty()) {
    auto source_path = clip_source_audio_path(state.clips_dir(), job.job_id);
    if (!source_path) return std::unexpected(StudioError(source_path.error()));
    if (auto written = write_clip_audio(*source_path, result.source_wav); !written) {
      return std::unexpected(StudioError(written.error()));
    }
  }
  if (auto added = state.store().add_clip(meta); !added) return std::unexpected(StudioError(added.error()));
  return meta;
}

// The exchange with the worker, under the worker slot's lock. Emits progress
// and, on success, "studio:clip-done" (still holding the worker).
std::expected<void, StudioError> exchange_with_worker(StudioState& state, const ClipJob& job) {
  auto& slot = state.worker_slot();
  // Held for the whole exchange, storing included, so that ensure_clip_worker cannot replace the
  // worker while its events are being read.
  std::lock_guard lock(slot.mutex);
  // The lock was free between ensure_clip_worker and this thread, so the slot is checked again.
  if (!slot.worker) return std::unexpected(StudioError(ClipWorkerError::gone()));
  if (auto sent = slot.worker->send_request(job.request); !sent) {
    return std::unexpected(StudioError(ClipWorkerError::protocol(sent.error())));
  }
  // The silence bound runs from the request and from each event; the wait is
  // cut into short slices so that tearing the studio down ends it promptly.
  using Steady = std::chrono::steady_clock;
  const auto silence = state.options().timeouts.silence;
  auto silent_until = Steady::now() + silence;
  for (;;) {
    if (state.closing()) return std::unexpected(StudioError(ClipWorkerError::gone()));
    const auto now = Steady::now();
    if (now >= silent_until) {
      // A worker that says nothing for this long is stuck: stop it, so the
      // next request starts a fresh one.
      slot.worker.reset();
      return std::unexpected(StudioError(ClipWorkerError::silent(silence)));
    }
    // Waits for the shorter of the remaining silence time and 200 ms: with 50 ms left it waits 50
    // ms, with 10 s left it waits 200 ms and looks at closing() again.
    auto popped = slot.worker->events().pop_for(std::min<Steady::duration>(silent_until - now, kClosingPoll));
    // A slice that runs out leaves silent_until alone, so the slices add up to the full bound.
    if (popped.status == WorkerEventQueue::Status::TimedOut) continue;
    if (popped.status == WorkerEventQueue::Status::Closed) return std::unexpected(StudioError(ClipWorkerError::gone()));
    // Any event counts as a sign of life, even one that belongs to another job.
    silent_until = Steady::now() + silence;
    auto& event = *popped.value;
    if (auto* progress = std::get_if<ClipProgressPayload>(&event)) {
      // The queue belongs to the worker and outlives a single job, so progress and errors with
      // another job's id are skipped.
      if (progress->job_id == job.job_id) emit_clip_progress(state, *progress);
      continue;
    }
    if (auto* error = std::get_if<ClipErrorPayload>(&event)) {
      if (error->job_id == job.job_id) {
        return std::unexpected(StudioError::worker_reported(error->error_code, error->error_message));
      }
      continue;
    }
    if (auto* result = std::get_if<ResultEvent>(&event)) {
      // Unlike progress, a result with a foreign id ends the job: storing it would put other audio
      // under this clip's text and title.
      if (result->meta.job_id != job.job_id) {
        return std::unexpected(StudioError(ClipWorkerError::protocol(FrameProtocolError::oversized(
            fmt::format("result job_id {} does not match request {}", result->meta.job_id, job.job_id)))));
      }
      auto stored = store_result(state, job, *result);
      if (!stored) return std::unexpected(stored.error());
      emit_clip_done(state, *stored);
      return {};
    }
    // Ready: nothing to do.
  }
}

void run_clip_job(StudioState& state, const ClipJob& job) {
  // However the job ends, even by an exception, the next request must not
  // find it still running. Runs after the worker slot has been released.
  struct ClearCurrentJob {
    StudioState& state;
    ~ClearCurrentJob() {
      std::lock_guard lock(state.current_job_mutex());
      state.current_job().reset();
    }
  } clear{state};
  auto outcome = exchange_with_worker(state, job);
  // Success has already been reported inside the exchange, so only a failure is left to emit.
  // Either event goes out while the current job is still set; it is cleared on return.
  if (!outcome) emit_clip_failed(state, job.job_id, outcome.error());
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace

// Zero padding makes the text order of ids follow their time order. For 1700000000000 ms and
// 500000000 ns the id is "clip-0018bcfe56800-1dcd6500".
std::string format_clip_id(uint64_t unix_ms, uint32_t sub_second_ns) {
  return fmt::format("clip-{:013x}-{:08x}", unix_ms, sub_second_ns);
}

std::string new_clip_id() {
  using namespace std::chrono;
  auto since_epoch = [] {
    auto d = system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as zero; a negative count would turn into a huge unsigned
    // number.
    return d.count() < 0 ? system_clock::duration::zero() : d;
  };
  auto first = since_epoch();
  uint64_t ms = static_cast<uint64_t>(duration_cast<milliseconds>(first).count());
  auto second = since_epoch();
  // Keeps only the part below one second: 12.000000345 s gives 345. It is below 1000000000, so it
  // fits the 32-bit type and eight hex digits.
  auto ns = static_cast<uint32_t>((duration_cast<nanoseconds>(second) % seconds(1)).count());
  return format_clip_id(ms, ns);
}

// Goes line by line, so "\n  \nHello \nWorld" gives "Hello". Length is counted in scalar values,
// not bytes, so the cut cannot split a UTF-8 sequence: a line of 60 stays whole, one of 61 becomes
// 60 plus the ellipsis.
std::string clip_title(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a line break; taking the end of the text instead moves pos past it
    // and ends the loop.
    if (end == std::string_view::npos) end = text.size();
    auto line = trim_unicode(text.substr(pos, end - pos));
    if (!line.empty()) {
      if (count_scalars(line) > kDerivedTitleChars)
        return std::string(first_scalars(line, kDerivedTitleChars)) + "\u2026";
      return std::string(line);
    }
    pos = end + 1;
  }
  return "Untitled clip";
}

// The current job is set only when the worker is ready, so the early returns before that have
// nothing to undo.
std::expected<std::string, StudioError> start_clip_synthesis(StudioState& state, StudioSynthInput input) {
  std::string text = trimmed(input.text);
  if (text.empty()) return std::unexpected(StudioError::text_empty());
  size_t chars = count_scalars(text);
  // Counted after trimming; exactly 5000 characters still pass.
  if (chars > kMaxTextChars) return std::unexpected(StudioError::text_too_long(chars, kMaxTextChars));
  std::error_code ec;
  (void)fs::status(input.target_voice_path, ec);
  // Only a failed lookup is rejected here; the file type is not looked at.
  if (ec) return std::unexpected(StudioError::voicemod_not_found(input.target_voice_path));

  // Held from the busy check until the id is stored, worker start included, so two requests cannot
  // both find the entry free.
  std::unique_lock job_lock(state.current_job_mutex());
  if (state.current_job()) {
    return std::unexpected(StudioError::worker_reported(
        "busy", fmt::format("Another clip is generating (job {}).", *state.current_job())));
  }
  std::string job_id = new_clip_id();
  std::string title = trimmed(input.title);
  if (title.empty()) title = clip_title(text);

  const auto& options = state.options();
  if (auto ensured = ensure_clip_worker(state.worker_slot(), options.worker_program, options.timeouts.ready);
      !ensured) {
    return std::unexpected(StudioError(ensured.error()));
  }

  ClipRequest request{job_id,
                      text,
                      input.tts_voice_id,
                      input.target_voice_path,
                      input.target_index_path,
                      input.pitch_st,
                      input.speaking_rate,
                      input.index_rate,
                      input.tts_engine,
                      input.tts_model,
                      input.tts_instructions,
                      input.worker_url,
                      input.auth_token};
  // The request took copies from input above, which is why input can be moved only now. job_id
  // stays a copy because it is still needed below.
  auto job = std::make_shared<ClipJob>(
      ClipJob{job_id, std::move(request), std::move(input), std::move(title), std::move(text)});
  // Set before the thread starts: a job that ended at once would otherwise clear the entry first,
  // and it would then stay set.
  state.current_job() = job_id;
  job_lock.unlock();

  // The state outlives the thread: its destructor joins it.
  StudioState* shared_state = &state;
  auto started = state.start_job_thread([shared_state, job] { run_clip_job(*shared_state, *job); });
  if (!started) {
    // Without a thread there is no ClearCurrentJob to run, so the claim is undone here; left set,
    // it would make later requests "busy".
    std::lock_guard lock(state.current_job_mutex());
    state.current_job().reset();
    return std::unexpected(StudioError(ClipWorkerError::spawn("job thread: " + started.error())));
  }
  return job_id;
}

// Answers only whether the job was accepted; what goes wrong later arrives as a failed event.
std::expected<Json, std::string> studio_synth_clip(StudioState& state, StudioSynthInput input) {
  auto job_id = start_clip_synthesis(state, std::move(input));
  if (!job_id) return std::unexpected(job_id.error().display());
  return Json(*job_id);
}

}  // namespace quorvane::studio
