// The engine service with QUORVANE_ENGINE_BACKEND=sidecar: engine_double
// started beside the test program, imports, selections and a killed child.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine/control/spawn_engine_sidecar.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "env_fixture.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"

namespace quorvane::engine::testing {
namespace {

// Runs an EngineService on a fake audio host, with its environment choosing the sidecar backend,
// so service calls travel through SidecarEngineBackend to a real child process. Settings are
// shared beyond one service, so they are reset before it is built and again after it is destroyed.
// The tests call the service for normal use and go to the backend directly to question or kill the
// child. The last test builds its own service with a starter that fails.
class SidecarServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_engine_settings();
    host_->add_device(platform::input_device("mic", "Microphone (USB)"));
    host_->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
    EngineServiceConfig config;
    config.host = host_;
    config.env = env_of({{"QUORVANE_ENGINE_BACKEND", "sidecar"}});
    // The service gets its backend by calling this function, which lets the last test put in a
    // starter of its own.
    config.sidecar_starter = &start_engine_sidecar_backend;
    service_ = std::make_unique<EngineService>(std::move(config));
  }
  void TearDown() override {
    // The service goes before the reset, so it is no longer alive when the settings change under
    // it.
    service_.reset();
    testing::reset_engine_settings();
  }
  // The cast to a reference throws std::bad_cast if the service fell back to another backend, so a
  // test can't go on with the wrong kind.
  SidecarEngineBackend& sidecar() { return dynamic_cast<SidecarEngineBackend&>(service_->backend()); }

  std::shared_ptr<platform::FakeAudioHost> host_ = std::make_shared<platform::FakeAudioHost>();
  std::unique_ptr<EngineService> service_;
};

TEST_F(SidecarServiceTest, ImportsSelectsAndDeletesThroughEngineDouble) {
  ASSERT_EQ(service_->backend_label(), "sidecar");
  // Two ids are in play: "alto" is the service's name for the voice, while the returned id is the
  // one minted by the child, whose counter starts at 1.
  auto id = service_->import_voice_model(ImportVoiceModelInput{"alto", "Alto", "RVC", "/m/net_g.onnx", "", 0, 0.5f, 0});
  ASSERT_TRUE(id.has_value()) << id.error().diagnostic();
  EXPECT_TRUE(id->starts_with("eng_sidecar_00000001_")) << *id;
  EXPECT_TRUE(service_->set_voice_mod("alto").has_value());
  EXPECT_EQ(service_->current_voice_mod(), "alto");

  // A voice registered without the backend was never minted by the child.
  ASSERT_TRUE(service_->register_local_voice_mod("bass", "/voices/bass/net_g.onnx", "", 0, 0.5f, 0).has_value());
  auto refused = service_->set_voice_mod("bass");
  ASSERT_FALSE(refused.has_value());
  // The child was asked for local_bass, the engine id of a voice registered locally, and refused
  // it as unknown. display() puts "engine backend failure: " before the child's message.
  EXPECT_EQ(refused.error().display(), "engine backend failure: unknown engine model id: local_bass");
  EXPECT_EQ(service_->current_voice_mod(), "alto") << "the selection stays as it was";

  // Unregistering the selected voice clears the child's selection, then deletes.
  EXPECT_TRUE(service_->unregister_voice_mod("alto").has_value());
  // The child accepts only ids it still holds, so this refusal, sent past the service, shows that
  // the model was deleted there too.
  EXPECT_EQ(sidecar().set_voice_mod(*id).error(), EngineError::backend_failure("unknown engine model id: " + *id));
  EXPECT_TRUE(sidecar().set_input_device("wasapi:mic").has_value());
  EXPECT_EQ(sidecar().set_output_device(" ").error(), EngineError::backend_failure("output device id is required"));
}

TEST_F(SidecarServiceTest, AKilledChildMakesStartAFailureAndTheServiceLivesOn) {
  {
    // The block ends the hold on the state before start() is called below. Writing the device ids
    // straight into it also avoids any call to the child before the kill.
    auto state = service_->lock_state();
    ASSERT_TRUE(state.has_value());
    (**state).input_device_id = "wasapi:mic";
    (**state).output_device_id = "wasapi:cable";
  }
  ASSERT_EQ(::kill(sidecar().child_pid(), SIGKILL), 0);
  // The second round shows that a dead child is not replaced: start() fails again in the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = service_->start();
    ASSERT_FALSE(started.has_value());
    const std::string shown = started.error().display();
    // Which text appears depends on timing. If the child's end of the pipe is already closed, the
    // write fails; otherwise the request goes out and the stream ends without a reply.
    EXPECT_TRUE(shown == "engine backend failure: write request: Broken pipe (os error 32)" ||
                shown == "engine backend failure: sidecar closed stdout before responding")
        << shown;
    EXPECT_FALSE(service_->is_running());
  }
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
}

TEST(SidecarServiceChoice, AMissingEngineDoubleLeavesTheUnavailableBackend) {
  testing::reset_engine_settings();
  EngineServiceConfig config;
  config.host = std::make_shared<platform::FakeAudioHost>();
  config.env = env_of({{"QUORVANE_ENGINE_BACKEND", "sidecar"}});
  // The lambda has no declared return type, so both returns must spell out the same std::expected
  // type.
  config.sidecar_starter = [] {
    EngineSidecarLaunch launch;
    launch.program = "/nonexistent/engine_double";
    auto backend = spawn_engine_sidecar(launch);
    if (!backend) return std::expected<std::unique_ptr<EngineBackend>, std::string>(std::unexpected(backend.error()));
    return std::expected<std::unique_ptr<EngineBackend>, std::string>(std::move(*backend));
  };
  EngineService service(std::move(config));
  // A failed starter doesn't stop the service from being built; the reason is kept in the label.
  EXPECT_TRUE(service.backend_label().starts_with("sidecar (failed: ")) << service.backend_label();
  // backend() still gives an object that can be called, and its start() reports the original spawn
  // failure.
  auto started = service.backend().start();
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().display().find("failed to spawn sidecar at /nonexistent/engine_double: "
                                           "No such file or directory (os error 2)"),
            std::string::npos)
      << started.error().display();
}

}  // namespace
}  // namespace quorvane::engine::testing
