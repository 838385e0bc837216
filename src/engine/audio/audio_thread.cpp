/*
 * Serves audio requests one at a time and holds the running engine in `run_`, which is empty while
 * nothing runs. Each request goes through `AudioThread::handle`; start and move requests build a
 * complete `AudioRun` in `start_run` and store it after every required step has succeeded. In a
 * run, samples go from the input callback through the capture ring to the transform thread, then
 * through the processed ring to the output callback, with a tee for Listen In. Run numbers tie
 * faults to the run that sent them. An old run is released before its successor is built, so two
 * runs never overlap here.
 */
#include "engine/audio/audio_thread.hpp"

#include <exception>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "engine/audio/device_callbacks.hpp"
#include "engine/audio/device_lookup.hpp"
#include "engine/audio/engine_worker.hpp"
#include "engine/audio/transform_host.hpp"

namespace quorvane::engine {

using platform::Direction;

namespace {

// The devices a run opens.
struct RunDevices {
  std::string input_id;
  std::string output_id;
  // Empty means no Listen In: `start_run` then makes no monitor ring and leaves the tee empty.
  std::optional<std::string> monitoring_id;
};

// The resources of the running engine. Released in this order: input stream,
// output stream, Listen In stream, the tee, the engine worker. The device
// streams are closed first, so no callback runs once the transform thread is
// stopped.
struct AudioRun {
  // Matched against the number in a `Fault`. Real runs count from 1, so the default 0 belongs to
  // none.
  uint64_t number = 0;
  // Kept so that `move_run` can go back to these devices when the new ones cannot run.
  RunDevices devices;
  // The path counters when the run began, for the run's own counts.
  AudioPathCounts counts_at_start;
  std::unique_ptr<platform::AudioStream> input;
  std::unique_ptr<platform::AudioStream> output;
  std::unique_ptr<platform::AudioStream> monitor;
  // Shared with the output callback's state, which holds its own reference: resetting this one
  // does not destroy the tee while that state still lives.
  std::shared_ptr<MonitorTee> tee;
  std::optional<EngineWorker> worker;

  AudioRun() = default;
  AudioRun(AudioRun&&) = default;
  // A run cannot be assigned over a live one. Code has to release the old run and then `emplace`
  // the new one into `run_`, which keeps teardown an explicit step.
  AudioRun& operator=(AudioRun&&) = delete;
  // The resets are spelled out because default destruction goes backwards through the members and
  // would stop the worker first, while the device callbacks could still run. On a moved-from run
  // the stream and tee pointers are already null, so those resets do nothing.
  ~AudioRun() {
    input.reset();
    output.reset();
    monitor.reset();
    tee.reset();
    worker.reset();
  }
  // What a failed start built goes in the reverse order of building: the
  // Listen In stream, the output, the input, then the transform worker (the
  // rings and the tee with it).
  void release_in_reverse() {
    monitor.reset();
    output.reset();
    input.reset();
    worker.reset();
    tee.reset();
  }
};

// A device opened for one direction, with the settings its stream uses.
struct OpenedDevice {
  platform::DevicePtr device;
  // Used in messages and in the `StreamSource` of the stream's faults, so a lost device can still
  // be named after it has gone.
  std::string name;
  platform::StreamSettings settings;
};

// Drops the ring producer held by the tee. Call it whenever the Listen In stream is gone, or the
// tee keeps a producer whose consumer no longer exists. When the lock yields no guard, the tee
// stays as it was.
void empty_tee(MonitorTee& tee) {
  if (auto guard = tee.lock()) **guard = std::nullopt;
}

class AudioThread {
 public:
  explicit AudioThread(AudioThreadShared shared) : s_(std::move(shared)) {}

  // False once the thread should end.
  bool handle(AudioRequest& next) {
    // The request is visited by reference, so its reply sender stays in the caller's `next`, where
    // `recover_from` can still answer it if a handler throws.
    return std::visit(
        [&](auto& req) {
          using T = std::decay_t<decltype(req)>;
          if constexpr (std::is_same_v<T, request::Start>) {
            handle_start(req);
          } else if constexpr (std::is_same_v<T, request::Stop>) {
            // The streams are closed before the status changes and the reply goes out, so whoever
            // receives `StopDone` can count on the devices being closed.
            release_run();
            set_status(EngineRuntimeState::stopped());
            (void)req.reply.send(StopDone{});
          } else if constexpr (std::is_same_v<T, request::SetMonitoringDevice>) {
            (void)req.reply.send(swap_monitor(req.id));
          } else if constexpr (std::is_same_v<T, request::Move>) {
            (void)req.reply.send(move_run(req));
          } else if constexpr (std::is_same_v<T, request::Fault>) {
            handle_fault(req);
          } else if constexpr (std::is_same_v<T, request::Shutdown>) {
            release_run();
            set_status(EngineRuntimeState::stopped());
            return false;
          }
          return true;
        },
        next);
  }

  // An unexpected exception while serving a request: nothing half-built
  // survives it, and the thread goes on serving.
  void recover_from(AudioRequest& next, const std::string& what) {
    diag::linef("[quorvane] audio thread request failed: {}", what);
    release_run();
    // A requester may be waiting on its one-shot reply, so each request type that carries one gets
    // an answer here. `Fault` and `Shutdown` carry none and need only the release above.
    if (auto* start = std::get_if<request::Start>(&next)) {
      const AudioError error = AudioError::host(what);
      set_status(EngineRuntimeState::failed(error.display()));
      (void)start->reply.send(std::unexpected(error));
    } else if (auto* stop = std::get_if<request::Stop>(&next)) {
      set_status(EngineRuntimeState::stopped());
      (void)stop->reply.send(StopDone{});
    } else if (auto* swap = std::get_if<request::SetMonitoringDevice>(&next)) {
      (void)swap->reply.send(std::unexpected(AudioError::host(what)));
    } else if (auto* move = std::get_if<request::Move>(&next)) {
      const AudioError error = AudioError::host(what);
      // `restored` is false in the reply because the release above has already ended whichever run
      // existed, the previous one included.
      set_status(EngineRuntimeState::failed(error.display()));
      (void)move->reply.send(std::unexpected(MoveFailure{error, false}));
    }
  }

  // Closes the current run, if any, and logs what it lost. It may be called with no run: the
  // levels and latency are still set to zero, and nothing is logged.
  void release_run() {
    if (run_) {
      // Copied out first because `run_.reset()` destroys the original. The counters are read after
      // the reset, once the callbacks and the worker have ended, so their last updates are
      // included. The counters grow across runs, hence the subtraction: 480 dropped samples at the
      // start and 720 now make 240 for this run.
      const AudioPathCounts start = run_->counts_at_start;
      run_.reset();
      // The real-time side only counts; what happened is reported from here.
      const AudioPathCounts run = AudioPathCounts::of(*s_.counters).since(start);
      if (run.capture_dropped != 0 || run.processed_dropped != 0) {
        diag::linef("[quorvane] audio run ended with {} captured and {} processed samples dropped (ring full)",
                    run.capture_dropped, run.processed_dropped);
      }
      if (run.capture_trimmed != 0 || run.output_trimmed != 0 || run.output_reprimes != 0) {
        diag::linef(
            "[quorvane] audio run kept its delay by dropping {} captured and {} processed samples; the output "
            "ran dry {} times",
            run.capture_trimmed, run.output_trimmed, run.output_reprimes);
      }
    }
    // Zeroed after the streams are closed; done earlier, a last callback could write a level that
    // would then stay on display.
    s_.input_level->store(0.0f);
    s_.output_level->store(0.0f);
    s_.latency_ms->store(0.0f);
  }

 private:
  void set_status(EngineRuntimeState state) {
    if (auto guard = s_.status->lock()) **guard = std::move(state);
  }

  // Ends the run a fault belongs to. One run may send several faults, for example from both
  // streams: the first releases the run, and the later ones find `run_` empty or a newer number
  // and are dropped.
  void handle_fault(request::Fault& fault) {
    // A fault of an earlier run (queued behind a newer start) is ignored.
    if (!run_ || fault.run != run_->number) return;
    release_run();
    std::optional<LostDevice> lost;
    // A fault from the transform thread has no stream, so `lost` stays empty and the status
    // becomes a plain failure. With a stream, the device lookup decides whether the failure also
    // names a lost device.
    if (fault.stream) lost = device_left(*fault.stream);
    if (lost) {
      // Restarting cannot bring the device back: the supervisor has no run
      // to watch, so it spends no recovery on it.
      s_.health->running.store(false);
      diag::linef("[quorvane] {}; the engine waits for the user", lost_text(*lost));
    }
    // Only a Running status turns into a failure here; another state is left as it is. The health
    // flag above is cleared first, so it is already false when the new status can be seen.
    if (auto guard = s_.status->lock()) {
      if ((*guard)->kind == EngineRuntimeState::Running) {
        **guard = EngineRuntimeState::failed(std::move(fault.text), std::move(lost));
      }
    }
  }

  // Whether the device of a failed stream left: looked up again once its
  // streams are closed. A server that cannot be reached took every device.
  std::optional<LostDevice> device_left(const StreamSource& source) {
    auto found = find_audio_device(*s_.config.host, source.direction, source.device_id);
    // The device is still there, so the stream failed for another reason and no loss is reported.
    if (found) return std::nullopt;
    // An error of any other kind means the lookup itself failed, which says nothing about this one
    // device. The result is then the server role with an empty id and name, whichever direction
    // the stream had.
    if (found.error().kind != AudioError::Kind::DeviceNotFound) {
      return LostDevice{LostDevice::Role::Server, {}, {}};
    }
    const auto role = source.direction == Direction::Input ? LostDevice::Role::Input : LostDevice::Role::Output;
    return LostDevice{role, source.device_id, source.device_name};
  }

  static std::string lost_text(const LostDevice& lost) {
    switch (lost.role) {
      case LostDevice::Role::Server: return "the audio server cannot be reached";
      case LostDevice::Role::Input:
        return fmt::format("input device `{}` left the audio server", safe_quote(lost.device_id));
      case LostDevice::Role::Output:
        return fmt::format("output device `{}` left the audio server", safe_quote(lost.device_id));
    }
    // Reached only by a role value outside the cases above, each of which returns.
    return {};
  }

  // A move of the running engine to other devices, with the voice it runs.
  // The status stays Running throughout unless neither the new devices nor
  // the previous ones can run.
  MoveReply move_run(request::Move& req) {
    if (!run_) return MoveOutcome::NotRunning;
    // A copy, because `release_run` destroys the run that holds the original.
    const RunDevices previous = run_->devices;
    release_run();
    // Each attempt takes a new run number, including those that fail. If run 3 is moved, the new
    // devices are tried as run 4 and the way back is run 5, so a late fault from 3 or 4 cannot end
    // run 5.
    auto moved = start_run(RunDevices{req.input_id, req.output_id, req.monitoring_id}, req.kind);
    if (moved) {
      run_.emplace(std::move(*moved));
      diag::linef("[quorvane] engine moved to input `{}`, output `{}`", safe_quote(req.input_id),
                  safe_quote(req.output_id));
      return MoveOutcome::Moved;
    }
    diag::linef("[quorvane] engine move to input `{}`, output `{}` failed: {}", safe_quote(req.input_id),
                safe_quote(req.output_id), moved.error().display());
    auto back = start_run(previous, req.kind);
    if (back) {
      run_.emplace(std::move(*back));
      diag::line("[quorvane] engine back on its previous devices");
      // The reply carries the error of the new devices, not of the way back, since that is what
      // the requester asked about. `restored` tells it that audio is running again.
      return std::unexpected(MoveFailure{std::move(moved.error()), true});
    }
    diag::linef("[quorvane] engine cannot run on its previous devices either: {}", back.error().display());
    // Zeroed a second time: a failed attempt may have played its input for a moment before its
    // output refused to start, and so written a level after `release_run` cleared them.
    s_.input_level->store(0.0f);
    s_.output_level->store(0.0f);
    s_.health->running.store(false);
    set_status(EngineRuntimeState::failed(moved.error().display()));
    return std::unexpected(MoveFailure{std::move(moved.error()), false});
  }

  // Starts a run in place of whatever ran before. The old run is gone even if the new one fails;
  // unlike `move_run`, there is no way back. The status is set before the reply is sent, so a
  // requester that has its answer already sees the matching state.
  void handle_start(request::Start& req) {
    release_run();
    set_status(EngineRuntimeState::stopped());
    auto run = start_run(RunDevices{req.input_id, req.output_id, req.monitoring_id}, req.kind);
    if (!run) {
      // Its streams are closed by now: no callback writes a level any more.
      s_.input_level->store(0.0f);
      s_.output_level->store(0.0f);
      set_status(EngineRuntimeState::failed(run.error().display()));
      (void)req.reply.send(std::unexpected(std::move(run.error())));
      return;
    }
    run_.emplace(std::move(*run));
    set_status(EngineRuntimeState::running());
    (void)req.reply.send(StartReply{});
  }

  // Steps 3 to 7 for one device: default configuration, name, supported
  // ranges, the chosen configuration and the stream settings.
  std::expected<OpenedDevice, AudioError> open_device(platform::DevicePtr device, Direction direction,
                                                      const platform::StreamConfig& default_config) {
    const std::string_view which = direction_text(direction);
    // The braces take over the device handle and leave name and settings empty; the lines below
    // fill them in.
    OpenedDevice opened{std::move(device), {}, {}};
    opened.name = device_name(*opened.device);
    auto ranges = opened.device->supported_configs(direction);
    if (!ranges) {
      return std::unexpected(AudioError::config_query(
          fmt::format("could not enumerate supported {} configs: {}", which, ranges.error().text)));
    }
    auto chosen = choose_stream_config(default_config, *ranges);
    if (!chosen) {
      return std::unexpected(
          AudioError::unsupported_config(opened.name, std::string(platform::sample_format_name(default_config.format)),
                                         default_config.sample_rate, chosen.error()));
    }
    if (chosen->alternate) {
      diag::linef(
          "[quorvane] {} `{}`: default config ({} @ {} Hz) not f32/48 kHz — selected an alternate supported f32 config "
          "at 48 kHz",
          which, safe_quote(opened.name), platform::sample_format_name(default_config.format),
          default_config.sample_rate);
    }
    // Only the channel count comes from the chosen configuration. The rate is the engine's own, so
    // a device whose default is 44100 Hz is still opened at `kEngineSampleRate`.
    opened.settings = platform::StreamSettings{chosen->config.channels, kEngineSampleRate};
    return opened;
  }

  // Builds and plays a complete run, or returns the first error with whatever was built released
  // again. It does not touch `run_` or the status: the caller stores the result and must have
  // released the old run before. The numbered steps set the order in which errors are found, so a
  // missing input is reported before a missing output.
  std::expected<AudioRun, AudioError> start_run(const RunDevices& req, const TransformKind& kind) {
    platform::AudioHost& host = *s_.config.host;
    const uint64_t number = ++runs_started_;
    // This reporter names no stream and goes to the transform thread. The two device streams get
    // their own below, with the device they run on.
    const FaultReporter faults{s_.self, number, std::nullopt};

    // 2. Devices: the output is looked up only once the input is found.
    auto input_device = find_audio_device(host, Direction::Input, req.input_id);
    if (!input_device) return std::unexpected(input_device.error());
    auto output_device = find_audio_device(host, Direction::Output, req.output_id);
    if (!output_device) return std::unexpected(output_device.error());

    // 3. Default configurations.
    auto input_default = (*input_device)->default_config(Direction::Input);
    if (!input_default)
      return std::unexpected(AudioError::config_query(fmt::format("input: {}", input_default.error().text)));
    auto output_default = (*output_device)->default_config(Direction::Output);
    if (!output_default) {
      return std::unexpected(AudioError::config_query(fmt::format("output: {}", output_default.error().text)));
    }

    // 4 to 7. Names, configurations, stream settings.
    auto input = open_device(*input_device, Direction::Input, *input_default);
    if (!input) return std::unexpected(input.error());
    auto output = open_device(*output_device, Direction::Output, *output_default);
    if (!output) return std::unexpected(output.error());
    // A device with no channels is refused here, before a ring, a transform or a stream exists for
    // it.
    for (const OpenedDevice* opened : {&*input, &*output}) {
      if (opened->settings.channels == 0) {
        return std::unexpected(
            AudioError::stream_build(fmt::format("device `{}` reports 0 channels", safe_quote(opened->name))));
      }
    }

    // 8, 9. The monitor tee and ring (the path's own rings are made once the
    // streams tell the periods they run at, below).
    AudioRun run;
    // Declared after `run`, so it is destroyed before it: on an early return or an exception the
    // parts go in the reverse order of building, and `~AudioRun` then finds nothing left to close.
    struct ReleaseOnFailure {
      AudioRun& run;
      bool armed = true;
      ~ReleaseOnFailure() {
        if (armed) run.release_in_reverse();
      }
    } release_on_failure{run};
    run.number = number;
    run.devices = req;
    // Taken before this run has a stream or a thread that could count, so all it adds falls after
    // this point.
    run.counts_at_start = AudioPathCounts::of(*s_.counters);
    run.tee = std::make_shared<MonitorTee>();
    std::optional<RingConsumer> monitor_consumer;
    if (req.monitoring_id) {
      // The producer goes into the tee and the consumer waits for the Listen In stream built in
      // step 16. This ring has a fixed size, unlike the path's rings, which depend on the stream
      // periods.
      Ring monitor = make_ring(kEngineRingSamples);
      if (auto guard = run.tee->lock()) **guard = std::move(monitor.producer);
      monitor_consumer = std::move(monitor.consumer);
    }

    // 10, 11. The transform.
    const bool is_rvc = std::holds_alternative<kind::Rvc>(kind);
    // Built before any device stream is opened, so a transform that cannot be built fails the
    // start with no stream to close.
    auto host_built = build_transform_host(kind, s_.live, s_.health, s_.config.sidecar);
    if (!host_built) {
      const auto& e = host_built.error();
      switch (e.variant) {
        case TransformBuildError::Variant::Unsupported: return std::unexpected(AudioError::host(e.text));
        case TransformBuildError::Variant::ProgramMissing:
          return std::unexpected(AudioError::sidecar_program_missing(e.text));
        case TransformBuildError::Variant::SidecarUnavailable: break;
      }
      return std::unexpected(AudioError::sidecar_transport(e.text));
    }
    diag::linef("[quorvane] transform host: {} ({})", spec_name(kind), debug_text(kind));

    // 12. The local noise suppressor (the Rvc sidecar suppresses noise itself).
    std::unique_ptr<LocalDenoiser> denoiser;
    // Stays null for an Rvc transform or when the configuration supplies no factory; the transform
    // thread is handed the null pointer in those cases.
    if (!is_rvc && s_.config.make_noise_suppressor) {
      denoiser = std::make_unique<LocalDenoiser>(s_.config.make_noise_suppressor());
    }

    // 13. The transform thread's wake-up by the input callback, and the
    // pacing of the rings it shares with the output callback.
    auto wake = std::make_shared<BlockSignal>();
    // One object shared by the input callback, the output callback, the fill control and the
    // transform thread. It is created here but gets its values only after both streams exist.
    auto pacing = std::make_shared<PathPacing>();
    auto resampler = platform::VariableResampler::create();
    if (!resampler)
      return std::unexpected(AudioError::host(fmt::format("could not create the resampler: {}", resampler.error())));
    auto fill = std::make_unique<OutputFillControl>(kBlockSize, s_.config.output_margin, pacing, std::move(*resampler),
                                                    *s_.config.clock, s_.latency_ms);

    // 14. Input stream; its ring end comes before it plays.
    auto input_state = std::make_shared<InputCallbackState>(InputCallbackState{s_.config.host,
                                                                               s_.input_level,
                                                                               {},
                                                                               input->settings.channels,
                                                                               s_.counters,
                                                                               wake,
                                                                               kBlockSize,
                                                                               pacing,
                                                                               s_.config.clock});
    auto input_stream = input->device->build_input_stream(
        input->settings,
        [input_state](std::span<const float> samples, const platform::StreamTiming& timing) {
          input_callback(*input_state, samples, timing);
        },
        [faults = FaultReporter{s_.self, number, StreamSource{Direction::Input, req.input_id, input->name}}](
            const std::string& text) { report_stream_error(faults, Direction::Input, text); });
    if (!input_stream) return std::unexpected(AudioError::stream_build(input_stream.error().text));
    run.input = std::move(*input_stream);

    // 15. Output stream, likewise.
    auto output_state = std::make_shared<OutputCallbackState>(OutputCallbackState{
        s_.config.host, run.tee, {}, s_.output_level, output->settings.channels, s_.counters, pacing, s_.config.clock});
    auto output_stream = output->device->build_output_stream(
        output->settings,
        [output_state](std::span<float> samples, const platform::StreamTiming& timing) {
          output_callback(*output_state, samples, timing);
        },
        [faults = FaultReporter{s_.self, number, StreamSource{Direction::Output, req.output_id, output->name}}](
            const std::string& text) { report_stream_error(faults, Direction::Output, text); });
    if (!output_stream) return std::unexpected(AudioError::stream_build(output_stream.error().text));
    run.output = std::move(*output_stream);

    // The periods the server runs the streams at set the fill the output
    // waits for before it plays, and how large the rings must be: made now,
    // before anything plays, and never again while running.
    pacing->capture_period.store(run.input->buffering().period_frames);
    pacing->granted_request.store(run.output->buffering().period_frames);
    pacing->block_frames.store(static_cast<uint32_t>(kBlockSize));
    // The fill is a plain sum in frames. With a block of 480, a request of 256, a push jitter of
    // 128 and a margin of 100, the output would wait for 964 frames.
    pacing->target_fill.store(static_cast<uint32_t>(kBlockSize) + pacing->request() + pacing->push_jitter() +
                              s_.config.output_margin);
    const PathRingSizes sizes =
        path_ring_sizes(kBlockSize, pacing->capture_period.load(), pacing->request(), s_.config.output_margin);
    Ring capture = make_ring(sizes.capture);
    Ring processed = make_ring(sizes.processed);
    // Written without a lock, which holds only because neither stream has been told to play.
    // Moving this below the `play()` calls would let a callback use the state while it changes.
    input_state->capture = std::move(capture.producer);
    output_state->processed = std::move(processed.consumer);

    // 13, continued. The transform thread.
    auto worker = spawn_transform_thread(
        TransformLoopInputs{
            .capture = std::move(capture.consumer),
            .processed = std::move(processed.producer),
            .host = std::move(*host_built),
            .stop = nullptr,
            .faults = faults,
            .live = s_.live,
            .denoiser = std::move(denoiser),
            .health = s_.health,
            .counters = s_.counters,
            .wake = wake,
            .pacing = pacing,
            .fill = std::move(fill),
            .realtime_host = s_.config.host,
        },
        s_.config.start_thread);
    if (!worker) {
      return std::unexpected(
          AudioError::host(fmt::format("failed to spawn quorvane-transform thread: {}", worker.error())));
    }
    run.worker.emplace(std::move(*worker));

    // 16. Listen In: best effort, never fails the start.
    if (req.monitoring_id && monitor_consumer) {
      // The consumer is moved into the call, so it is lost if the stream cannot be built. The tee
      // is then emptied, as its producer would have no reader.
      auto monitor = build_monitor_stream(*req.monitoring_id, std::move(*monitor_consumer));
      if (monitor) {
        run.monitor = std::move(*monitor);
      } else {
        diag::linef("[quorvane] Listen In stream unavailable; primary output continues. Reason: {}",
                    monitor.error().display());
        empty_tee(*run.tee);
      }
    }

    // 17. Play.
    if (auto played = run.input->play(); !played) return std::unexpected(AudioError::stream_start(played.error().text));
    if (auto played = run.output->play(); !played)
      return std::unexpected(AudioError::stream_start(played.error().text));

    // 18. Listen In play: a failure leaves the stream in the run, silent.
    if (run.monitor) {
      if (auto played = run.monitor->play(); !played) {
        diag::linef("[quorvane] Listen In stream play() failed: {}", played.error().text);
      } else {
        diag::linef("[quorvane] Listen In stream playing on `{}`", safe_quote(req.monitoring_id.value_or("")));
      }
    }
    // Disarmed after the last step that can fail the start. From here the caller owns the streams
    // and the worker, and the guard must not release them.
    release_on_failure.armed = false;
    return run;
  }

  // A Listen In stream on `id` playing `consumer`, built but not started.
  std::expected<std::unique_ptr<platform::AudioStream>, AudioError> build_monitor_stream(const std::string& id,
                                                                                         RingConsumer consumer) {
    auto device = find_audio_device(*s_.config.host, Direction::Output, id);
    if (!device) return std::unexpected(device.error());
    auto default_config = (*device)->default_config(Direction::Output);
    if (!default_config) {
      return std::unexpected(AudioError::config_query(fmt::format("monitor: {}", default_config.error().text)));
    }
    const std::string name = device_name(**device);
    auto ranges = (*device)->supported_configs(Direction::Output);
    if (!ranges) {
      return std::unexpected(AudioError::config_query(
          fmt::format("could not enumerate supported monitor configs: {}", ranges.error().text)));
    }
    auto chosen = choose_stream_config(*default_config, *ranges);
    if (!chosen) {
      return std::unexpected(
          AudioError::unsupported_config(name, std::string(platform::sample_format_name(default_config->format)),
                                         default_config->sample_rate, chosen.error()));
    }
    if (chosen->alternate) {
      diag::linef(
          "[quorvane] monitor `{}`: default config not f32/48 kHz — selected an alternate supported f32 config at 48 "
          "kHz",
          safe_quote(name));
    }
    if (chosen->config.channels == 0) {
      return std::unexpected(AudioError::stream_build(fmt::format("device `{}` reports 0 channels", safe_quote(name))));
    }
    const platform::StreamSettings settings{chosen->config.channels, kEngineSampleRate};
    // The callback owns its state, the ring consumer included, so the consumer lives as long as
    // the stream keeps the callback. The error callback has no `FaultReporter`: a failing Listen
    // In stream is handled there and does not end the run.
    auto stream = (*device)->build_output_stream(
        settings,
        [state = MonitorCallbackState{s_.config.host, std::move(consumer), settings.channels}](
            std::span<float> samples, const platform::StreamTiming&) mutable { monitor_callback(state, samples); },
        [](const std::string& text) { log_monitor_stream_error(text); });
    if (!stream) return std::unexpected(AudioError::stream_build(stream.error().text));
    // The explicit move hands the move-only stream pointer out of one result and into another with
    // a different error type.
    return std::move(*stream);
  }

  // The Listen In swap while running.
  StartReply swap_monitor(const std::optional<std::string>& id) {
    // With no run there is nothing to swap, and the requester is told it succeeded.
    if (!run_) return {};
    run_->monitor.reset();  // the old device falls silent first
    if (!id) {
      empty_tee(*run_->tee);
      diag::line("[quorvane] Listen In stopped (no device)");
      return {};
    }
    Ring ring = make_ring(kEngineRingSamples);
    // The old stream is already closed, so a failure from here on leaves the run without Listen In
    // and with an empty tee, while the main output plays on.
    auto stream = build_monitor_stream(*id, std::move(ring.consumer));
    if (!stream) {
      empty_tee(*run_->tee);
      diag::linef("[quorvane] Listen In swap failed for `{}`: {}", safe_quote(*id), stream.error().display());
      return std::unexpected(stream.error());
    }
    // Here a failed `play()` is returned as an error and the new stream is dropped, whereas
    // `start_run` only logs it and keeps the stream.
    if (auto played = (*stream)->play(); !played) {
      empty_tee(*run_->tee);
      diag::linef("[quorvane] Listen In play() failed for `{}`: {}", safe_quote(*id), played.error().text);
      return std::unexpected(AudioError::stream_start(played.error().text));
    }
    // The producer enters the tee only once the new stream plays, so the ring does not fill up
    // beforehand. The assignment also drops the old producer, whose consumer went with the old
    // stream.
    if (auto guard = run_->tee->lock()) **guard = std::move(ring.producer);
    run_->monitor = std::move(*stream);
    diag::linef("[quorvane] Listen In hot-swapped to `{}`", safe_quote(*id));
    return {};
  }

  AudioThreadShared s_;
  std::optional<AudioRun> run_;
  // Counts attempts, not successes, and is never reset, so no two runs of this thread share a
  // number.
  uint64_t runs_started_ = 0;
};

}  // namespace

// `next` is declared outside the `try`, so the failed request is still there for `recover_from` to
// answer. An exception from a handler therefore ends the run but not the loop.
void run_audio_thread(Receiver<AudioRequest> requests, AudioThreadShared shared) {
  AudioThread thread(std::move(shared));
  while (auto next = requests.recv()) {
    try {
      if (!thread.handle(*next)) return;
    } catch (const std::exception& e) {
      thread.recover_from(*next, e.what());
    } catch (...) {
      thread.recover_from(*next, "unknown exception");
    }
  }
}

}  // namespace quorvane::engine
