// The virtual cable in the user's own audio-server configuration: what is
// written, where, and that a second write changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/pulse/cable_config.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::platform::pulse {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;

// A file that cannot be opened reads as an empty string here, without an exception, so a missing
// file shows up as a failed comparison with the expected text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paths come back relative to the root, so expectations need not know the temporary folder's name,
// and sorted, because directory iteration has no fixed order. Folders are left out of the list,
// and a root that does not exist throws.
std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root));
  }
  std::ranges::sort(out);
  return out;
}

// Compared byte for byte, so any change to the generated wording or spacing has to be made here
// too. The sink line precedes the source line because the source's master is that sink's monitor,
// which does not exist until the sink is loaded. In PulseAudio's script language .nofail lets the
// server start even when a load fails, and .fail restores strict handling for the user's lines
// that follow.
const std::string kBlock =
    "### Velmorra virtual cable (begin): written by Velmorra; remove this block to remove the cable\n"
    ".nofail\n"
    "load-module module-null-sink sink_name=velmorra_cable_input format=float32le rate=48000 channels=2 "
    "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual Cable)\"'\n"
    "load-module module-remap-source source_name=velmorra_cable_output master=velmorra_cable_input.monitor "
    "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'\n"
    ".fail\n"
    "### Velmorra virtual cable (end)\n";

// Works on strings alone, with no file involved: each row gives the text found, or nullopt for no
// file at all, and the exact text that should replace it.
TEST(CableConfig, DefaultPaKeepsTheUsersLinesAndHoldsOneBlock) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;
    std::string expected;
  };
  // The markers are the current ones but the body is shorter, so this block can be recognised only
  // by its markers and not by comparing it with the current text.
  const std::string older_block =
      "### Velmorra virtual cable (begin): written by Velmorra; remove this block to remove the cable\n"
      "load-module module-null-sink sink_name=velmorra_cable_input\n"
      "### Velmorra virtual cable (end)\n";
  // An appended block is set off by one blank line. Text ending in a line end gets one more "\n";
  // text without one gets two, the first to finish the user's last line, so that the begin marker
  // never lands on the end of it. A block that is replaced keeps its neighbours as they were:
  // "a\n", block, "b\n", with no blank line added.
  const Case cases[] = {
      {"no file: the system's first", std::nullopt,
       "# PulseAudio reads this file instead of the system's: the system's\n"
       "# configuration first, then the virtual cable that Velmorra made.\n"
       ".include /etc/pulse/default.pa\n\n" +
           kBlock},
      {"the user's own file: appended", ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n",
       ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n\n" + kBlock},
      {"no final line end", "load-module module-echo-cancel", "load-module module-echo-cancel\n\n" + kBlock},
      {"an older block: replaced where it stands", "a\n" + older_block + "b\n", "a\n" + kBlock + "b\n"},
      {"the block already: unchanged", "a\n\n" + kBlock, "a\n\n" + kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_pa_with_cable(c.existing), c.expected);
  }
}

TEST(CableConfig, ThePipeWireDropInQuotesTheModuleArguments) {
  // The arguments sit inside a double-quoted string of the configuration, so the quotes around
  // each device description must reach the file as \" or the string would end early. The "nofail"
  // flag plays the part that .nofail plays in default.pa.
  EXPECT_EQ(pipewire_cable_drop_in(),
            "# The virtual cable that Velmorra made, loaded at every start of\n"
            "# pipewire-pulse. Delete this file to remove it.\n"
            "pulse.cmd = [\n"
            "    { cmd = \"load-module\" args = \"module-null-sink sink_name=velmorra_cable_input format=float32le "
            "rate=48000 channels=2 sink_properties='device.description=\\\"CABLE Input (VB-Audio Virtual "
            "Cable)\\\"'\" flags = [ \"nofail\" ] }\n"
            "    { cmd = \"load-module\" args = \"module-remap-source source_name=velmorra_cable_output "
            "master=velmorra_cable_input.monitor source_properties='device.description=\\\"CABLE Output (VB-Audio "
            "Virtual Cable)\\\"'\" flags = [ \"nofail\" ] }\n"
            "]\n");
}

// Where each server reads the user's configuration from.
TEST(CableConfig, EachServerKindsFileInTheUsersHome) {
  // The second name begins with "PulseAudio" too, so a check of the prefix alone would take
  // PipeWire's server for the real one.
  EXPECT_EQ(server_kind_of("pulseaudio"), ServerKind::PulseAudio);
  EXPECT_EQ(server_kind_of("PulseAudio (on PipeWire 0.3.65)"), ServerKind::PipeWire);

  TempDir dir;
  // This home is never created, so it holds no .pulse folder and the PulseAudio rows using it
  // expect .config/pulse. The "legacy" home below does have .pulse/default.pa, and there the older
  // place is expected to win.
  const std::string home = (dir.path() / "u").string();
  fs::create_directories(dir.path() / "legacy" / ".pulse");
  std::ofstream(dir.path() / "legacy" / ".pulse" / "default.pa") << "\n";
  const std::string legacy = (dir.path() / "legacy").string();
  const std::string dropin = "pipewire/pipewire-pulse.conf.d/velmorra-virtual-cable.conf";
  struct Case {
    ServerKind kind;
    std::map<std::string, std::string> env;
    std::optional<std::string> file;
  };
  // A relative XDG_CONFIG_HOME counts as unset and falls back to HOME, while PULSE_CONFIG_PATH
  // goes before HOME. Without a usable variable there is no file to name, which the nullopt rows
  // expect as an error.
  const Case cases[] = {
      {ServerKind::PipeWire, {{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", home}}, "/x/config/" + dropin},
      {ServerKind::PipeWire, {{"XDG_CONFIG_HOME", "relative"}, {"HOME", home}}, home + "/.config/" + dropin},
      {ServerKind::PipeWire, {{"HOME", home}}, home + "/.config/" + dropin},
      {ServerKind::PipeWire, {}, std::nullopt},
      // PulseAudio does not read XDG_CONFIG_HOME for its script.
      {ServerKind::PulseAudio, {{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", home}}, home + "/.config/pulse/default.pa"},
      {ServerKind::PulseAudio, {{"HOME", legacy}}, legacy + "/.pulse/default.pa"},
      {ServerKind::PulseAudio, {{"PULSE_CONFIG_PATH", "/p"}, {"HOME", home}}, "/p/default.pa"},
      {ServerKind::PulseAudio, {{"XDG_CONFIG_HOME", "/x/config"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The environment comes in as a lookup function, so each row supplies its own variables and
    // the test process's real ones neither matter nor change.
    auto file = cable_config_file(c.kind, [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (c.file) {
      ASSERT_TRUE(file.has_value()) << file.error();
      EXPECT_EQ(*file, fs::path(*c.file));
    } else {
      ASSERT_FALSE(file.has_value());
      EXPECT_TRUE(file.error().starts_with("no folder to keep it in")) << file.error();
    }
  }
}

TEST(CableConfig, KeepsTheCableInItsFileAndOnce) {
  TempDir dir;
  // None of the folders above either file exists yet, so the first call has to create them as well
  // as the file.
  const fs::path pulse = dir.path() / "config/pulse/default.pa";
  const fs::path pipewire = dir.path() / "config/pipewire/pipewire-pulse.conf.d/velmorra-virtual-cable.conf";
  ASSERT_EQ(keep_cable(ServerKind::PulseAudio, pulse), pulse);
  ASSERT_EQ(keep_cable(ServerKind::PipeWire, pipewire), pipewire);
  EXPECT_EQ(read_text(pulse), default_pa_with_cable(std::nullopt));
  EXPECT_EQ(read_text(pipewire), pipewire_cable_drop_in());

  // Again: the same files, not rewritten, and nothing else.
  struct stat before{};
  // A file replaced by renaming a new one over it would have another inode number, so equal
  // numbers before and after show that the second call did not swap the file.
  ASSERT_EQ(::stat(pulse.c_str(), &before), 0);
  ASSERT_TRUE(keep_cable(ServerKind::PulseAudio, pulse).has_value());
  ASSERT_TRUE(keep_cable(ServerKind::PipeWire, pipewire).has_value());
  struct stat after{};
  ASSERT_EQ(::stat(pulse.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_text(pulse), default_pa_with_cable(std::nullopt));
  // The complete list is compared, so a temporary or backup file left beside either one fails the
  // test too.
  EXPECT_EQ(files_under(dir.path()),
            (std::vector<fs::path>{"config/pipewire/pipewire-pulse.conf.d/velmorra-virtual-cable.conf",
                                   "config/pulse/default.pa"}));
}

TEST(CableConfig, ALinkedDefaultPaIsWrittenWhereItLives) {
  TempDir dir;
  const fs::path home = dir.path() / "config";
  fs::create_directories(home / "pulse");
  fs::create_directories(dir.path() / "dotfiles");
  std::ofstream(dir.path() / "dotfiles" / "default.pa") << ".include /etc/pulse/default.pa\n";
  fs::create_symlink(dir.path() / "dotfiles" / "default.pa", home / "pulse" / "default.pa");
  auto kept = keep_cable(ServerKind::PulseAudio, home / "pulse" / "default.pa");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  // Renaming a new file onto the link's own name would turn the link into a plain file and leave
  // the one in dotfiles out of date. The link must survive and the text must arrive at its target.
  EXPECT_TRUE(fs::is_symlink(home / "pulse" / "default.pa"));
  EXPECT_EQ(read_text(dir.path() / "dotfiles" / "default.pa"),
            default_pa_with_cable(".include /etc/pulse/default.pa\n"));
}

// Whatever in the user's default.pa is not clearly our block (both markers
// ours, each on a line of its own, begin before end) is the user's: every
// line of it is still there, in order, after Install and after a Reinstall,
// and the Reinstall changes nothing.
TEST(CableConfig, EveryLineTheUserHadSurvivesInstallAndReinstall) {
  // Both markers are kept without a line end, so that the cases can put them inside longer lines
  // as well as on lines of their own.
  const std::string begin =
      "### Velmorra virtual cable (begin): written by Velmorra; remove this block to remove the cable";
  const std::string end = "### Velmorra virtual cable (end)";
  struct Case {
    std::string name;
    std::string file;
  };
  // Each case tempts a careless search for the markers into deleting user lines. With the stray
  // begin, for instance, pairing the first begin with the only end would swallow "load-module
  // module-user-A"; the begin nearest before the end is the one that belongs to the block.
  const Case cases[] = {
      {"a begin without its end",
       ".include /etc/pulse/default.pa\n" + begin + "\nload-module module-user-A\nset-default-sink user-B\n"},
      {"the end first", end + "\nload-module module-user-A\n" + begin + "\nset-default-sink user-B\n"},
      {"the begin marker inside the user's comment",
       "# keep: " + begin + "\nload-module module-user-A\nset-default-sink user-B\n"},
      {"the end marker inside a line",
       begin + " (mine)\nload-module module-user-A\n# " + end + "\nset-default-sink user-B\n"},
      {"a stray begin before our block",
       begin + "\nload-module module-user-A\n\n" + kBlock + "set-default-sink user-B"},
      {"our block amid the user's lines", "load-module module-user-A\n\n" + kBlock + "set-default-sink user-B\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "default.pa";
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before keep_cable reads it.
    std::ofstream(file) << c.file;
    ASSERT_TRUE(keep_cable(ServerKind::PulseAudio, file).has_value());
    const std::string installed = read_text(file);
    ASSERT_TRUE(keep_cable(ServerKind::PulseAudio, file).has_value());
    const std::string reinstalled = read_text(file);
    EXPECT_EQ(reinstalled, installed);

    std::istringstream had(c.file);
    std::istringstream now(reinstalled);
    std::string line;
    std::string kept;
    // The second stream is never rewound, so this checks order as well as presence: with "a, b"
    // before and "a, x, b" after, "a" matches, "x" is skipped and "b" matches. A lost line reads
    // the second stream to its end, so the lines after it are reported as lost too, and the first
    // report is the one to look at.
    while (std::getline(had, line)) {
      bool found = false;
      while (!found && std::getline(now, kept)) found = kept == line;
      EXPECT_TRUE(found) << "lost: " << line << "\nin:\n" << reinstalled;
    }
    EXPECT_NE(reinstalled.find(kBlock), std::string::npos) << reinstalled;
    // The first and the last occurrence are at the same place only when there is exactly one; the
    // check before this one rules out that there is none.
    EXPECT_EQ(reinstalled.find(kBlock), reinstalled.rfind(kBlock)) << reinstalled;
  }
}

// What is at a path, without following links: kind, permissions, and the
// content of a file or the target of a link.
struct Entry {
  // Stays '?' for anything that is not a link, a regular file or a folder, such as a fifo.
  char kind = '?';
  mode_t mode = 0;
  std::string content;
  bool operator==(const Entry&) const = default;
};
// Takes a snapshot that can be compared as a whole before and after a call. Only regular files are
// opened, since opening a fifo to read it would block until a writer came.
std::map<fs::path, Entry> entries_under(const fs::path& root) {
  std::map<fs::path, Entry> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(item.path().c_str(), &st);
    Entry entry{'?', st.st_mode & 07777, {}};
    if (S_ISLNK(st.st_mode)) {
      entry.kind = 'l';
      entry.content = fs::read_symlink(item.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = 'f';
      entry.content = read_text(item.path());
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = 'd';
    }
    // The name is worked out from the text of the path alone. Resolving it on disk would follow a
    // link and file the entry under its target's name.
    out[item.path().lexically_relative(root)] = entry;
  }
  return out;
}

// The user's default.pa keeps its permissions, and a link is written through
// only into a regular file of this user's; anything else is left exactly as
// it is with an error naming it. The drop-in, our own file, is never followed
// as a link: a link at its name is replaced by the file.
TEST(CableConfig, KeepsPermissionsAndWritesThroughNoLinkButOneToTheUsersOwnFile) {
  const std::string users = ".include /etc/pulse/default.pa\nload-module module-user-A\n";
  struct Case {
    std::string name;
    ServerKind kind;
    // Makes the situation in `dir`; the file to keep the cable in.
    std::function<fs::path(const fs::path& dir)> make;
    // Where the content goes and with which permissions; nullopt: refused.
    std::optional<std::pair<std::string, mode_t>> written;
    std::string error;  // a part of the refusal's text
  };
  // The umask can be read only by setting it, so it is set to a passing value and put back at
  // once.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  // The permissions expected of a newly made file: 0644 under a umask of 022, but 0600 under 077.
  const mode_t new_file_mode = 0644 & ~umask_now;
  // The permissions are set after the text is written, so they are exact whatever the umask, and a
  // read-only file can still be filled first.
  auto file_with = [&](const fs::path& path, mode_t mode) {
    std::ofstream(path) << users;
    ::chmod(path.c_str(), mode);
  };
  const Case cases[] = {
      {"a private file", ServerKind::PulseAudio,
       [&](const fs::path& dir) {
         file_with(dir / "default.pa", 0600);
         return dir / "default.pa";
       },
       std::pair{std::string("default.pa"), mode_t{0600}}, ""},
      {"a read-only file", ServerKind::PulseAudio,
       [&](const fs::path& dir) {
         // Opening a 0444 file for writing fails for anyone but root, so the new text has to get
         // there another way, and the file must still end up as 0444.
         file_with(dir / "default.pa", 0444);
         return dir / "default.pa";
       },
       std::pair{std::string("default.pa"), mode_t{0444}}, ""},
      {"a link to the user's own private file", ServerKind::PulseAudio,
       [&](const fs::path& dir) {
         fs::create_directories(dir / "dotfiles");
         file_with(dir / "dotfiles/pulse.pa", 0600);
         // The target is relative, so it has to be resolved from the link's folder and not from
         // the process's working directory.
         fs::create_symlink("dotfiles/pulse.pa", dir / "default.pa");
         return dir / "default.pa";
       },
       std::pair{std::string("dotfiles/pulse.pa"), mode_t{0600}}, ""},
      {"a link that leads nowhere", ServerKind::PulseAudio,
       [&](const fs::path& dir) {
         fs::create_symlink("dotfiles/gone.pa", dir / "default.pa");
         return dir / "default.pa";
       },
       std::nullopt, "is a link that leads nowhere"},
      {"a link to a folder", ServerKind::PulseAudio,
       [&](const fs::path& dir) {
         fs::create_directories(dir / "folder");
         fs::create_symlink("folder", dir / "default.pa");
         return dir / "default.pa";
       },
       std::nullopt, "which is not a regular file of this user"},
      {"a fifo", ServerKind::PulseAudio,
       [&](const fs::path& dir) {
         ::mkfifo((dir / "default.pa").c_str(), 0600);
         return dir / "default.pa";
       },
       std::nullopt, "is not a regular file"},
      {"a link at the drop-in's name", ServerKind::PipeWire,
       [&](const fs::path& dir) {
         // This file must keep its text and its permissions. It is not the expected target, so the
         // comparison at the end of the loop covers it.
         file_with(dir / "elsewhere.conf", 0600);
         fs::create_symlink("elsewhere.conf", dir / "velmorra-virtual-cable.conf");
         return dir / "velmorra-virtual-cable.conf";
       },
       std::pair{std::string("velmorra-virtual-cable.conf"), new_file_mode}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = c.make(dir.path());
    const auto before = entries_under(dir.path());
    auto kept = keep_cable(c.kind, file);
    auto after = entries_under(dir.path());
    if (!c.written) {
      ASSERT_FALSE(kept.has_value());
      EXPECT_NE(kept.error().find(c.error), std::string::npos) << kept.error();
      // The refusal has to name the path that was asked for, even where the trouble lies at the
      // far end of a link.
      EXPECT_NE(kept.error().find(file.string()), std::string::npos) << kept.error();
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(kept.has_value()) << kept.error();
    const fs::path target = dir.path() / c.written->first;
    // Both sides are resolved first, so the returned path may be either the link or the file it
    // leads to.
    EXPECT_EQ(fs::canonical(*kept), fs::canonical(target));
    // If the target is missing, the map makes an empty entry of kind '?', and the checks below
    // then fail plainly.
    const Entry& written = after[c.written->first];
    EXPECT_EQ(written.kind, 'f');
    EXPECT_EQ(written.mode, c.written->second);
    EXPECT_EQ(written.content,
              c.kind == ServerKind::PipeWire ? pipewire_cable_drop_in() : default_pa_with_cable(users));
    // Nothing else changed, and no temporary file stayed behind.
    after.erase(c.written->first);
    // The written file is taken out of both snapshots and the rest must match. For a link written
    // through, that leaves the link itself in the comparison, so it must still be a link with the
    // same target.
    auto unchanged = before;
    unchanged.erase(c.written->first);
    EXPECT_EQ(after, unchanged);
  }
}

// A link to a file that belongs to someone else is not written through.
TEST(CableConfig, ALinkToAnotherUsersFileIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  TempDir dir;
  std::ofstream(dir.path() / "theirs.pa") << "load-module module-theirs\n";
  // Giving a file away takes root, hence the skip above. The ids need only differ from the user
  // running the test.
  ASSERT_EQ(::chown((dir.path() / "theirs.pa").c_str(), 65534, 65534), 0);
  fs::create_symlink(dir.path() / "theirs.pa", dir.path() / "default.pa");
  const auto before = entries_under(dir.path());
  auto kept = keep_cable(ServerKind::PulseAudio, dir.path() / "default.pa");
  ASSERT_FALSE(kept.has_value());
  EXPECT_NE(kept.error().find("which is not a regular file of this user: it is left as it is"), std::string::npos)
      << kept.error();
  EXPECT_EQ(entries_under(dir.path()), before);
}

TEST(CableConfig, AFolderThatCannotBeMadeIsAnErrorAndChangesNothing) {
  TempDir dir;
  // A plain file stands where the path needs a folder, so nothing can be created below it, not
  // even by root.
  std::ofstream(dir.path() / "config") << "a file where the folder should be";
  auto kept = keep_cable(ServerKind::PipeWire, dir.path() / "config/pipewire/pipewire-pulse.conf.d/x.conf");
  ASSERT_FALSE(kept.has_value());
  // A part of the text is looked for, so the message may name this folder or a deeper one on the
  // way to the file.
  EXPECT_NE(kept.error().find((dir.path() / "config" / "pipewire").string()), std::string::npos) << kept.error();
  EXPECT_EQ(files_under(dir.path()), (std::vector<fs::path>{"config"}));
}

}  // namespace
}  // namespace quorvane::platform::pulse
