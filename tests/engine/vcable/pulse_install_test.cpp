// The virtual cable made on real audio servers (a private PulseAudio and a
// private PipeWire, without a cable), with the test's own folder as the
// user's home. Install makes one cable that the probe, the device
// classification and the engine find; a second install makes no second one;
// the cable is kept only in that home, and a server started from it has the
// cable again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/audio/audio_controller.hpp"
#include "engine/devices/enumerate.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine/vcable/vbcable.hpp"
#include "engine_settings_reset.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/process/child_process.hpp"
#include "platform/pulse/pulse_cable.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "platform/pulse/pulse_query.hpp"
#include "platform/pulse/server_modules.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvane::testing::Child;
using quorvane::testing::kMicAndSpeakers;
using quorvane::testing::PrivateServer;
using quorvane::testing::TempDir;

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root));
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A client program of the server at `address`: its name, --server, the rest.
std::vector<std::string> on_server(const std::string& address, std::vector<std::string> argv) {
  argv.insert(argv.begin() + 1, "--server=" + address);
  return argv;
}

// pactl's long listing ("Source #3", then "\tName: x" lines) as one map per
// entry, of the lines indented once; "#" holds the entry's index.
std::vector<std::map<std::string, std::string>> pactl_entries(const std::string& listing) {
  std::vector<std::map<std::string, std::string>> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '\t' && line.find(" #") != std::string::npos) {
      entries.push_back({{"#", line.substr(line.find(" #") + 2)}});
    } else if (!entries.empty() && line.size() > 1 && line[0] == '\t' && line[1] != '\t') {
      auto colon = line.find(": ");
      if (colon != std::string::npos) entries.back()[line.substr(1, colon - 1)] = line.substr(colon + 2);
    }
  }
  return entries;
}

// What each source described `description` records, as pactl (`pactl`, with
// its --server) sees it: the name of the source its module's recording
// stream records, "" for one that records nothing. One entry per such source.
std::vector<std::string> recorded_by(const std::string& pactl, std::string_view description) {
  const auto sources = pactl_entries(quorvane::testing::run_command(pactl + " list sources").output);
  const auto recordings = pactl_entries(quorvane::testing::run_command(pactl + " list source-outputs").output);
  std::vector<std::string> out;
  for (const auto& source : sources) {
    if (!source.contains("Description") || source.at("Description") != description) continue;
    std::string recorded;
    for (const auto& recording : recordings) {
      if (recording.contains("Owner Module") && recording.at("Owner Module") == source.at("Owner Module")) {
        for (const auto& other : sources) {
          if (other.at("#") == recording.at("Source")) recorded = other.at("Name");
        }
      }
    }
    out.push_back(recorded);
  }
  return out;
}

// The index of the first module whose arguments hold `words`; "" for none.
std::string module_with(const std::string& pactl, std::string_view words) {
  std::istringstream lines(quorvane::testing::run_command(pactl + " list short modules").output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(words) != std::string::npos) return line.substr(0, line.find('\t'));
  }
  return {};
}

// pactl of the server at `address`.
std::string pactl_on(const std::string& address) { return "pactl --server=" + address; }

// The sources described "CABLE Output (VB-Audio Virtual Cable)" and what they
// record, until the one there records `wanted` or 20 s pass (PipeWire's
// session manager links a recording stream some time after it appears).
std::vector<std::string> cable_output_until_it_records(const std::string& address, const std::string& wanted) {
  std::vector<std::string> found;
  for (int attempt = 0; attempt < 200; ++attempt) {
    found = recorded_by(pactl_on(address), "CABLE Output (VB-Audio Virtual Cable)");
    if (found == std::vector<std::string>{wanted}) break;
    std::this_thread::sleep_for(100ms);
  }
  return found;
}

// A TCP port of the loopback address that nothing listens on now.
int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A private server of `kind` started by the tests' audio-server script in a
// shell of its own, with the fixture's devices but without its cable. It ends
// with that shell, when the test closes the shell's input.
class ScriptServer {
 public:
  // `config_home`: the server's configuration folder, a test's "home"
  // (else one of its own).
  explicit ScriptServer(const std::string& kind, const std::optional<fs::path>& config_home = std::nullopt) {
    platform::SpawnOptions options;
    options.program = "/bin/bash";
    options.args = {"-c",
                    "[ -z \"$2\" ] || export QUORVANE_AUDIO_SERVER_CONFIG_HOME=\"$2\"\n"
                    "source \"$0\" && audio_server_start \"$1\" >&2 || exit 1\n"
                    "for m in $(pactl list short modules | awk '/quorvane_cable/ {print $1}' | sort -rn); do\n"
                    "  pactl unload-module \"$m\" || exit 1\n"
                    "done\n"
                    "echo \"$PULSE_SERVER\"\n"
                    "read -r _\n"
                    "audio_server_stop\n",
                    QUORVANE_AUDIO_SERVER_SCRIPT, kind, config_home ? config_home->string() : std::string()};
    options.stderr_mode = platform::Stdio::Null;
    auto shell = platform::ChildProcess::spawn(options);
    if (!shell) return;
    shell_.emplace(std::move(*shell));
    // The address, once the server is up (a PipeWire stack takes a while on a
    // loaded machine).
    pollfd ready{shell_->stdout_fd(), POLLIN, 0};
    std::string line;
    char c = 0;
    while (::poll(&ready, 1, 120'000) == 1 && ::read(shell_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    if (line.starts_with("unix:")) address_ = line;
  }
  ~ScriptServer() {
    if (!shell_) return;
    shell_->take_stdin().reset();  // end of input: the shell stops the server
    if (auto ended = shell_->wait_for(30s); !ended || !*ended) (void)shell_->kill();
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::optional<platform::ChildProcess> shell_;
  std::string address_;
};

bool installed(const std::string& program) {
  return quorvane::testing::run_command("command -v " + program + " >/dev/null").status == 0;
}

class PulseInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
    fs::create_directories(home());
  }

  fs::path home() const { return dir_.path() / "home"; }

  // HOME is the test's folder; XDG_CONFIG_HOME (which PulseAudio does not
  // read for its configuration) elsewhere in it.
  platform::pulse::PulseCableInstaller installer(const std::string& address,
                                                 const std::optional<fs::path>& user_home = std::nullopt) const {
    platform::pulse::PulseCableOptions options;
    options.server = address;
    options.env = [home = user_home.value_or(home()),
                   xdg = dir_.path() / "xdg"](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return home.string();
      if (name == "XDG_CONFIG_HOME") return xdg.string();
      return std::nullopt;
    };
    return platform::pulse::PulseCableInstaller(std::move(options));
  }

  template <class Server>
  static std::vector<AudioDeviceInfo> devices_on(const Server& server) {
    platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{server.address()});
    auto devices = enumerate_audio_devices(host);
    EXPECT_TRUE(devices.has_value()) << devices.error().display();
    return devices.value_or(std::vector<AudioDeviceInfo>{});
  }

  template <class Server>
  static VbCableStatus probe(const Server& server) {
    platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{server.address()});
    platform::AbsentRegistryReader registry;
    return probe_vbcable(host, registry);
  }

  TempDir dir_;
};

// The kept configuration works: PulseAudio started for the same user (its
// home the test's folder) reads it and has the cable again.
TEST_F(PulseInstallTest, AServerStartedFromTheUsersConfigurationHasTheCable) {
  {
    PrivateServer server(kMicAndSpeakers);
    ASSERT_TRUE(server.ok());
    auto cable = installer(server.address());
    ASSERT_TRUE(install_vbcable(cable).has_value());
  }
  ASSERT_TRUE(fs::exists(home() / ".config/pulse/default.pa"));
  const fs::path run = dir_.path() / "run";
  fs::create_directories(run);
  // No display, no buses and no autospawn: nothing outside the test's folder.
  Child restarted({"sh", "-c",
                   fmt::format("export HOME={0} XDG_CONFIG_HOME={0}/.config XDG_RUNTIME_DIR={1} PULSE_RUNTIME_PATH={1} "
                               "PULSE_STATE_PATH={1}/state DBUS_SYSTEM_BUS_ADDRESS=unix:path={1}/no-bus; "
                               "unset PULSE_SERVER DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS; "
                               "exec pulseaudio --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 "
                               "--disable-shm=yes --log-level=error >{1}/server.log 2>&1",
                               home().string(), run.string())});
  ASSERT_TRUE(restarted.started());
  const std::string pactl = "pactl --server=unix:" + (run / "native").string();
  std::string sources;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto listed = quorvane::testing::run_command(pactl + " list short sources");
    if (listed.status == 0 && listed.output.find("velmorra_cable_output") != std::string::npos) {
      sources = listed.output;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(sources.find("velmorra_cable_output"), std::string::npos) << read_text(run / "server.log");
  auto sinks = quorvane::testing::run_command(pactl + " list sinks");
  EXPECT_NE(sinks.output.find("Description: CABLE Input (VB-Audio Virtual Cable)"), std::string::npos) << sinks.output;
  EXPECT_NE(sinks.output.find("float32le 2ch 48000Hz"), std::string::npos) << sinks.output;
}

// The same on PipeWire: its PulseAudio server, started with PipeWire from
// the test's folder as the user's configuration, reads the drop-in and has
// the cable again, both sides joined.
TEST_F(PulseInstallTest, APipeWireStartedFromTheUsersConfigurationHasTheCable) {
  if (!installed("pipewire")) GTEST_SKIP() << "pipewire is not installed";
  const fs::path config = dir_.path() / "xdg";
  {
    ScriptServer server("pipewire");
    ASSERT_TRUE(server.ok()) << "the private pipewire did not come up";
    auto cable = installer(server.address());
    auto done = install_vbcable(cable);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, platform::CableLifetime::Kept);
  }
  ASSERT_TRUE(fs::exists(config / "pipewire/pipewire-pulse.conf.d/velmorra-virtual-cable.conf"));
  ScriptServer restarted("pipewire", config);
  ASSERT_TRUE(restarted.ok()) << "the private pipewire did not come up from the test's configuration";
  EXPECT_EQ(cable_output_until_it_records(restarted.address(), "velmorra_cable_input.monitor"),
            std::vector<std::string>{"velmorra_cable_input.monitor"});
  const auto devices = devices_on(restarted);
  auto sink = std::ranges::find(devices, std::string("pulse:velmorra_cable_input"), &AudioDeviceInfo::id);
  ASSERT_NE(sink, devices.end()) << device_list_json(devices).dump(2);
  EXPECT_EQ(sink->label, "CABLE Input (VB-Audio Virtual Cable)");
  EXPECT_EQ(sink->sample_rate, 48000u);
  EXPECT_EQ(probe(restarted), (VbCableStatus{VbCableState::Ready, true, false}));
}

TEST_F(PulseInstallTest, ACableAlreadyThereIsNeitherMadeAgainNorKept) {
  PrivateServer server(kMicAndSpeakers + "\n" +
                       "load-module module-null-sink sink_name=my_cable format=float32le rate=48000 "
                       "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual Cable)\"'\n"
                       "load-module module-remap-source source_name=my_cable_out master=my_cable.monitor "
                       "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'");
  ASSERT_TRUE(server.ok());
  const auto before = devices_on(server);
  auto cable = installer(server.address());
  EXPECT_EQ(install_vbcable(cable), platform::CableLifetime::Kept);
  EXPECT_EQ(devices_on(server), before);
  EXPECT_TRUE(files_under(dir_.path()).empty());
}

// A recording side described "CABLE Output" that records something else than
// the cable's sink (left over from a removed sink, or the user's own) would
// give chat applications another device's sound: Install replaces it with a
// remap source of the cable sink's monitor.
TEST_F(PulseInstallTest, ARecordingSideOfAnotherDeviceIsReplacedByOneOfTheCable) {
  const std::string output_description =
      "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'";
  const std::string input_description = "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual Cable)\"'";
  struct Case {
    std::string name;
    std::string modules;
    std::string sink;  // whose monitor the cable's recording side must record
    platform::CableLifetime lifetime;
  };
  const Case cases[] = {
      {"ours, left over and recording the speakers",
       "load-module module-remap-source source_name=velmorra_cable_output master=speakers.monitor " +
           output_description,
       "velmorra_cable_input", platform::CableLifetime::Kept},
      {"another name, recording the microphone's feed",
       "load-module module-remap-source source_name=old_cable_out master=mic_feed.monitor " + output_description,
       "velmorra_cable_input", platform::CableLifetime::Kept},
      {"beside the cable's own sink",
       "load-module module-null-sink sink_name=velmorra_cable_input format=float32le rate=48000 channels=2 " +
           input_description +
           "\nload-module module-remap-source source_name=velmorra_cable_output master=speakers.monitor " +
           output_description,
       "velmorra_cable_input", platform::CableLifetime::Kept},
      // The user's sink stays theirs; our recording side is not kept without it.
      {"beside the user's own cable sink",
       "load-module module-null-sink sink_name=my_cable format=float32le rate=48000 channels=2 " + input_description +
           "\nload-module module-remap-source source_name=my_cable_out master=speakers.monitor " + output_description,
       "my_cable", platform::CableLifetime::UntilServerRestart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateServer server(kMicAndSpeakers + "\n" + c.modules);
    ASSERT_TRUE(server.ok());
    const std::string pactl = pactl_on(server.address());
    ASSERT_NE(recorded_by(pactl, "CABLE Output (VB-Audio Virtual Cable)"),
              std::vector<std::string>{c.sink + ".monitor"});
    auto cable = installer(server.address());
    auto done = install_vbcable(cable);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, c.lifetime);
    EXPECT_EQ(recorded_by(pactl, "CABLE Output (VB-Audio Virtual Cable)"),
              std::vector<std::string>{c.sink + ".monitor"});
    // What it recorded before is still there.
    EXPECT_EQ(recorded_by(pactl, "Microphone"), std::vector<std::string>{"mic_feed.monitor"});
    EXPECT_EQ(server.pactl("list short sinks").output.find("speakers") != std::string::npos, true);
  }
}

// A server reached over the network runs with a configuration of its own:
// the cable is made there for now, the answer says it lasts until that server
// restarts, and nothing is written into the user's configuration.
TEST_F(PulseInstallTest, AServerThatDoesNotReadTheUsersConfigurationGetsACableUntilItRestarts) {
  const int port = free_tcp_port();
  ASSERT_GT(port, 0);
  PrivateServer server(kMicAndSpeakers +
                       fmt::format("\nload-module module-native-protocol-tcp port={} listen=127.0.0.1 "
                                   "auth-anonymous=1",
                                   port));
  ASSERT_TRUE(server.ok());
  auto cable = installer(fmt::format("tcp:127.0.0.1:{}", port));
  auto done = install_vbcable(cable);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, platform::CableLifetime::UntilServerRestart);
  EXPECT_EQ(probe(server).status, VbCableState::Ready);
  EXPECT_EQ(recorded_by(pactl_on(server.address()), "CABLE Output (VB-Audio Virtual Cable)"),
            std::vector<std::string>{"velmorra_cable_input.monitor"});
  EXPECT_TRUE(files_under(dir_.path()).empty());
}

// A load the server answers only after the wait ran out (a server that hung
// for a while) still happens: the module is looked for again on the same
// connection and unloaded, and a module that was there before is left alone.
TEST_F(PulseInstallTest, AModuleMadeAfterTheWaitRanOutIsUnloadedAgain) {
  using namespace platform::pulse;
  PrivateServer server(kMicAndSpeakers);
  ASSERT_TRUE(server.ok());
  auto loop = PulseLoop::connect(server.address(), kPulseClientName, 1000ms);
  ASSERT_TRUE(loop.has_value()) << loop.error().text;
  const ServerModule sink = cable_sink_module();
  auto before = list_modules(**loop);
  ASSERT_TRUE(before.has_value());

  server.freeze();
  auto loaded = load_module(**loop, sink.name, sink.arguments);
  server.thaw();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().text.find("timed out"), std::string::npos) << loaded.error().text;
  auto unloaded = unload_if_made(**loop, sink.name, sink.arguments, *before);
  ASSERT_TRUE(unloaded.has_value()) << unloaded.error().text;
  EXPECT_EQ(unloaded->size(), 1u);
  EXPECT_EQ(server.pactl("list short modules").output.find("velmorra_cable_input"), std::string::npos);

  // The same module loaded before the look is not this load's.
  ASSERT_GE(server.load_module(sink.name + " " + sink.arguments), 0);
  auto now = list_modules(**loop);
  ASSERT_TRUE(now.has_value());
  auto none = unload_if_made(**loop, sink.name, sink.arguments, *now);
  ASSERT_TRUE(none.has_value()) << none.error().text;
  EXPECT_TRUE(none->empty());
  EXPECT_NE(server.pactl("list short modules").output.find("velmorra_cable_input"), std::string::npos);
}

// Failures read in the audio server's terms and leave the server and the
// home as they were.
TEST_F(PulseInstallTest, FailuresNameTheServersReasonAndLeaveNothingBehind) {
  {
    auto cable = installer("unix:" + (dir_.path() / "no-server").string());
    auto refused = install_vbcable(cable);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "could not create the virtual cable on the audio server: Connection refused");
  }
  {
    PrivateServer server(kMicAndSpeakers);
    ASSERT_TRUE(server.ok());
    const auto before = devices_on(server);
    std::ofstream(dir_.path() / "not-a-folder") << "x";
    auto cable = installer(server.address(), dir_.path() / "not-a-folder");
    auto refused = install_vbcable(cable);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(
        refused.error().starts_with("could not create the virtual cable on the audio server: could not keep "
                                    "it for the next start of the server: "))
        << refused.error();
    EXPECT_EQ(devices_on(server), before) << "the cable made before the failure is gone again";
    EXPECT_EQ(probe(server).status, VbCableState::NotInstalled);
  }
  EXPECT_EQ(files_under(dir_.path()), (std::vector<fs::path>{"not-a-folder"}));
}

// On each kind of audio server: install makes one cable that the probe, the
// device classification and the engine find, kept only in the user's own
// configuration for that server; a second install (Settings' Reinstall) makes
// no second cable. What chat applications record from the cable is what the
// engine played.
class InstallOnEachServer : public PulseInstallTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InstallOnEachServer, OneCableThatTheProbeTheClassificationAndTheEngineFind) {
  const std::string kind = GetParam();
  if (!installed(kind)) GTEST_SKIP() << kind << " is not installed";
  ScriptServer server(kind);
  ASSERT_TRUE(server.ok()) << "the private " << kind << " did not come up";
  EXPECT_EQ(probe(server), (VbCableStatus{VbCableState::NotInstalled, false, false}));

  auto cable = installer(server.address());
  auto done = install_vbcable(cable);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, platform::CableLifetime::Kept);
  EXPECT_EQ(probe(server), (VbCableStatus{VbCableState::Ready, true, false}));
  EXPECT_EQ(recorded_by(pactl_on(server.address()), "CABLE Output (VB-Audio Virtual Cable)"),
            std::vector<std::string>{"velmorra_cable_input.monitor"});
  const auto devices = devices_on(server);
  const AudioDeviceInfo expected_sink{"pulse:velmorra_cable_input",
                                      "CABLE Input (VB-Audio Virtual Cable)",
                                      DeviceDirection::Output,
                                      DeviceKind::VirtualSink,
                                      "vb-cable",
                                      false,
                                      2,
                                      48000};
  const AudioDeviceInfo expected_source{"pulse:velmorra_cable_output",
                                        "CABLE Output (VB-Audio Virtual Cable)",
                                        DeviceDirection::Input,
                                        DeviceKind::VirtualSource,
                                        "vb-cable",
                                        false,
                                        2,
                                        48000};
  EXPECT_EQ(std::ranges::count(devices, expected_sink), 1) << device_list_json(devices).dump(2);
  EXPECT_EQ(std::ranges::count(devices, expected_source), 1) << device_list_json(devices).dump(2);
  EXPECT_EQ(std::ranges::count_if(devices, [](const AudioDeviceInfo& d) { return d.family == "vb-cable"; }), 2);

  // Kept in the user's own configuration for this server, and nowhere else.
  const fs::path kept_file = kind == "pipewire"
                                 ? fs::path("xdg/pipewire/pipewire-pulse.conf.d/velmorra-virtual-cable.conf")
                                 : fs::path("home/.config/pulse/default.pa");
  EXPECT_EQ(files_under(dir_.path()), (std::vector<fs::path>{kept_file}));
  const std::string kept = read_text(dir_.path() / kept_file);
  EXPECT_NE(kept.find("velmorra_cable_input"), std::string::npos) << kept;

  ASSERT_TRUE(install_vbcable(cable).has_value());
  EXPECT_EQ(devices_on(server), devices);
  EXPECT_EQ(read_text(dir_.path() / kept_file), kept);
  EXPECT_EQ(files_under(dir_.path()), (std::vector<fs::path>{kept_file}));

  // The engine plays a 1 kHz tone at -20 dBFS from the microphone into the
  // cable for 3 s; the cable's recording side is recorded all along.
  testing::reset_engine_settings();
  engine_settings().noise_suppression_level.store(0);
  auto host = std::make_shared<platform::pulse::PulseHost>(platform::pulse::PulseHostOptions{server.address()});
  AudioController controller = spawn_audio_thread(AudioThreadConfig{host, &platform::make_webrtc_noise_suppressor});
  auto started =
      controller.start("pulse:quorvane_mic", "pulse:velmorra_cable_input", std::nullopt, kind::Passthrough{});
  ASSERT_TRUE(started.has_value()) << started.error().display();
  quorvane::testing::write_raw_f32(dir_.path() / "played.raw", quorvane::testing::tone(1000.0, 3.0, 0.1f));
  const fs::path recording = dir_.path() / "cable.raw";
  Child recorder(on_server(server.address(), quorvane::testing::parecord_args("velmorra_cable_output", recording, 2)));
  ASSERT_TRUE(recorder.started());
  std::this_thread::sleep_for(300ms);
  Child player(
      on_server(server.address(), quorvane::testing::paplay_args("quorvane_mic_feed", dir_.path() / "played.raw")));
  ASSERT_TRUE(player.started());
  EXPECT_EQ(player.wait_for(60s), 0);
  std::this_thread::sleep_for(300ms);
  recorder.stop();
  controller.stop();
  testing::reset_engine_settings();

  auto left = quorvane::testing::channel_of(quorvane::testing::read_raw_f32(recording), 2, 0);
  // At least one of the three seconds must come through; a fragment the
  // server drops under load leaves the level of the rest as it is.
  const double level_db = quorvane::testing::tone_level_db(left, 1000.0, 100);
  auto sox = quorvane::testing::run_command(
      fmt::format("sox -t raw -r 48000 -e floating-point -b 32 -c 2 {} -n stat 2>&1", recording.string()));
  std::printf("%s cable recording: 1 kHz line at %.1f dBFS (played at -20.0)\n%s", kind.c_str(), level_db,
              sox.output.c_str());
  EXPECT_NEAR(level_db, -20.0, 3.0);
}

// The cable's sink removed alone (as a user unloading it would): PulseAudio
// takes the recording side with it, PipeWire keeps it and moves it to another
// sink. Install again answers with both sides joined.
TEST_P(InstallOnEachServer, ASinkRemovedAloneIsMadeAgainJoinedToItsRecordingSide) {
  const std::string kind = GetParam();
  if (!installed(kind)) GTEST_SKIP() << kind << " is not installed";
  ScriptServer server(kind);
  ASSERT_TRUE(server.ok()) << "the private " << kind << " did not come up";
  auto cable = installer(server.address());
  auto done = install_vbcable(cable);
  ASSERT_TRUE(done.has_value()) << done.error();
  const std::string pactl = pactl_on(server.address());
  const std::string sink_module = module_with(pactl, "sink_name=velmorra_cable_input ");
  ASSERT_FALSE(sink_module.empty());
  ASSERT_EQ(quorvane::testing::run_command(pactl + " unload-module " + sink_module).status, 0);
  EXPECT_EQ(probe(server).status, VbCableState::NotInstalled);

  done = install_vbcable(cable);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(*done, platform::CableLifetime::Kept);
  EXPECT_EQ(recorded_by(pactl, "CABLE Output (VB-Audio Virtual Cable)"),
            std::vector<std::string>{"velmorra_cable_input.monitor"});
  EXPECT_EQ(probe(server), (VbCableStatus{VbCableState::Ready, true, false}));
}

INSTANTIATE_TEST_SUITE_P(Servers, InstallOnEachServer, ::testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvane::engine
