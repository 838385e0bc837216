// A build without the voice-conversion program: this test program's folder
// (the build's bin/) never holds it. The engine tells the missing program as
// its own error, refuses to swap a running voice to one that needs it, and
// says so to the page through get_engine_info.
#include <gtest/gtest.h>

#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "engine/commands/engine_commands.hpp"
#include "engine/service/live_mod_swap.hpp"
#include "platform/process/child_process.hpp"
#include "shared_service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

class ProgramMissingTest : public SharedServiceFixture {
 protected:
  void SetUp() override {
    SharedServiceFixture::SetUp();
    select_devices();
    ASSERT_TRUE(shared_->register_local_voice_mod("vex", "/voices/vex/net_g.onnx", "", 0.0f, 0.75f, 0.0f).has_value());
    auto dir = platform::executable_dir();
    ASSERT_TRUE(dir.has_value());
    program_ = (*dir / std::string(kVoiceConversionProgram)).string();
    ASSERT_FALSE(std::filesystem::exists(program_)) << "a voice-conversion program beside the unit tests";
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return live_mod_swap_restarts_in_flight() == 0; }));
    SharedServiceFixture::TearDown();
  }
  std::string missing_text() const {
    return "engine backend failure: audio sidecar program not found: " + program_ + " is not part of this build";
  }
  std::string program_;
};

TEST_F(ProgramMissingTest, StartingAVoiceThatNeedsItFailsWithItsOwnError) {
  for (const char* voice : {"vex", "quorvane_rvc_sidecar_echo"}) {
    SCOPED_TRACE(voice);
    ASSERT_TRUE(shared_->set_voice_mod(voice).has_value());
    EXPECT_EQ(shared_->check_runnable(voice).error().display(), missing_text());
    auto started = shared_->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), missing_text());
    EXPECT_FALSE(shared_->is_running());
  }
  // Built-in effects need no program.
  EXPECT_TRUE(shared_->check_runnable("vfx_robot").has_value());
}

TEST_F(ProgramMissingTest, ARunningVoiceIsNotSwappedForOneThatNeedsIt) {
  ASSERT_TRUE(shared_->set_voice_mod("vfx_robot").has_value());
  ASSERT_TRUE(shared_->start().has_value());
  auto answer = set_voice_mod_live(shared_, sink_, "vex");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), missing_text());
  EXPECT_EQ(shared_->current_voice_mod(), "vfx_robot");
  EXPECT_TRUE(shared_->is_running());
  EXPECT_EQ(live_mod_swap_restarts_in_flight(), 0u);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(ProgramMissingTest, EngineInfoTellsThePage) {
  auto info = commands::get_engine_info(*shared_);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["voiceConversion"], false);
  EXPECT_EQ((*info)["backend"], "memory");
  EXPECT_TRUE((*info)["audioServer"].is_null()) << "the fake host names no server";
}

}  // namespace
}  // namespace quorvane::engine::testing
