/*
 * Lists, registers and removes voice folders in a temporary data folder, with a recording registry
 * in place of the engine. The fixture writes folders that look installed, the commands act on
 * them, and the tests compare the answers with both the disk and what the registry was told. An id
 * is checked before the engine or the disk is touched. Removal tells the engine first and deletes
 * the folder afterwards, even when the engine refuses.
 */
#include "catalog/voice_folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "catalog_test_support.hpp"
#include "common/diag.hpp"
#include "loopback_http_server.hpp"

namespace quorvane::catalog {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Ids that both registration and removal must refuse with the same text. The empty id is not among
// them because removal answers it differently. The id with a NUL needs its explicit length of 3,
// or it would shrink to "a".
const std::string kInvalidIds[] = {
    ".",        "..",       "a/b",    "../x",   "a\\b",        "c:",       "c:x",      std::string("a\0b", 3),
    "...",      "a ",       "a.",     "CON",    "nul",         "Com1",     "lpt9.txt", "aux .log",
    ".staging", ".Staging", "a\033b", "bell\a", "del\177",     "a*b",      "a?b",      "a|b",
    "a<b",      "a>b",      "a\"b",   "CONIN$", "ConOut$.txt", "VOICEM~1", "ab~12.x"};

// The registry keeps its records for the whole test, so the expected counts add up over the calls
// made so far.
class VoiceFoldersTest : public ::testing::Test {
 protected:
  fs::path voicemods() const { return dir_.path() / "data" / "com.quorvane.desktop" / "voicemods"; }
  // Writes the three files that make a voice complete. Without the index the folder is no longer
  // listed, but it can still be registered.
  void make_voice(const std::string& id, bool index = true) const {
    write_file(voicemods() / id / "net_g.onnx", "model");
    write_file(voicemods() / id / "metadata.json", "{}");
    if (index) write_file(voicemods() / id / "index.faiss", "index");
  }

  // dir_ must come before xdg_, whose value is built from its path. That variable is what leads
  // the commands to voicemods().
  test::TempDir dir_;
  test::ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  test::RecordingRegistry registry_;
};

TEST_F(VoiceFoldersTest, ListsOnlyCompleteVoiceFolders) {
  auto empty = list_installed_starter_voices();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->dump(), "[]");
  EXPECT_TRUE(fs::is_directory(voicemods())) << "resolving creates the folder";

  make_voice("aria");
  make_voice("no-index", /*index=*/false);
  write_file(voicemods() / "plain-file", "x");
  // Here net_g.onnx is a directory. Listing asks just whether the name exists, so folder-model is
  // listed, whereas registration requires a real file and refuses such a folder.
  write_file(voicemods() / "folder-model" / "metadata.json", "{}");
  write_file(voicemods() / "folder-model" / "index.faiss", "i");
  fs::create_directories(voicemods() / "folder-model" / "net_g.onnx");
  // The byte 0xff cannot occur in UTF-8, so this name cannot be put into the JSON answer and the
  // folder is left out although its files are complete.
  make_voice(std::string("bad\xff-name"));
  // Builds a complete voice, moves it out of the voices folder and links back to it. A linked
  // folder is listed under the name of the link.
  make_voice("elsewhere-target");
  fs::rename(voicemods() / "elsewhere-target", dir_.path() / "outside");
  fs::create_directory_symlink(dir_.path() / "outside", voicemods() / "linked");

  auto listed = list_installed_starter_voices();
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names = listed->get<std::vector<std::string>>();
  // The order of directory entries is unspecified, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"aria", "folder-model", "linked"}));
}

TEST_F(VoiceFoldersTest, RegistrationHandsTheFolderToTheEngineWithoutTouchingTheBackend) {
  make_voice("aria");
  make_voice("no-index", /*index=*/false);
  auto answer = register_local_voicemod_cmd(registry_, "aria", -3.5f, 0.75f, 1.25f);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(register_local_voicemod_cmd(registry_, "no-index", 0, 0, 0).has_value());
  ASSERT_EQ(registry_.registered.size(), 2u);
  const auto& r = registry_.registered[0];
  EXPECT_EQ(r.id, "aria");
  // The model path is the voice folder, not the net_g.onnx inside it, while the index path names
  // the file itself. A voice without an index passes an empty index path and still registers.
  EXPECT_EQ(r.model_path, (voicemods() / "aria").string());
  EXPECT_EQ(r.index_path, (voicemods() / "aria" / "index.faiss").string());
  EXPECT_EQ(r.pitch, -3.5f);
  EXPECT_EQ(r.index_rate, 0.75f);
  EXPECT_EQ(r.volume, 1.25f);
  EXPECT_EQ(registry_.registered[1].index_path, "");

  // A missing folder and a model that is a directory get the same answer, and neither reaches the
  // registry, whose count is still 2 at the end.
  fs::create_directories(voicemods() / "dir-model" / "net_g.onnx");
  for (const char* id : {"missing", "dir-model"}) {
    auto refused = register_local_voicemod_cmd(registry_, id, 0, 0, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::string("voicemod `") + id + "` is not installed on disk (no net_g.onnx at " +
                                   (voicemods() / id / "net_g.onnx").string() + ")");
  }

  // From here on the registry fails. Its error text must reach the caller unchanged, unlike in
  // removal, where such a failure is merely logged.
  registry_.fail_with = engine::EngineError::state_poisoned();
  auto poisoned = register_local_voicemod_cmd(registry_, "aria", 0, 0, 0);
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "engine state poisoned");
  EXPECT_EQ(registry_.registered.size(), 2u);
}

TEST_F(VoiceFoldersTest, InvalidIdsAreRefusedBeforeDiskOrEngine) {
  make_voice("aria");
  // The decoy lies where the id ".." would lead. Without the check on the id, registration would
  // find a model there and removal would delete the whole data folder.
  write_file(dir_.path() / "data" / "com.quorvane.desktop" / "net_g.onnx", "decoy");
  for (const auto& id : kInvalidIds) {
    auto registered = register_local_voicemod_cmd(registry_, id, 0, 0, 0);
    ASSERT_FALSE(registered.has_value()) << id;
    EXPECT_EQ(registered.error(), invalid_voice_id_text(id));
    auto removed = remove_voicemod_cmd(registry_, id);
    ASSERT_FALSE(removed.has_value()) << id;
    EXPECT_EQ(removed.error(), invalid_voice_id_text(id));
  }
  auto empty = register_local_voicemod_cmd(registry_, "", 0, 0, 0);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), invalid_voice_id_text(""));
  // The NUL is shown as \0, so the text stays printable and the id is not cut off in the message.
  EXPECT_EQ(invalid_voice_id_text(std::string("a\0b", 3)), "invalid voice id \"a\\0b\": must be a plain folder name");
  EXPECT_TRUE(registry_.registered.empty());
  EXPECT_TRUE(registry_.unregistered.empty());
  EXPECT_TRUE(fs::exists(voicemods() / "aria" / "net_g.onnx"));
  EXPECT_TRUE(fs::exists(dir_.path() / "data" / "com.quorvane.desktop" / "net_g.onnx"));

  // Removal tests for a blank id first and has its own text for it. Blank includes Unicode spaces,
  // here the ideographic and the no-break space, not just the ASCII ones.
  for (const std::string blank : {"", "   ", "\t\n", "\u3000", "\u00a0 "}) {
    auto answer = remove_voicemod_cmd(registry_, blank);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "voice_mod_id is required");
  }
  EXPECT_TRUE(registry_.unregistered.empty());
}

// Folders that an earlier version let downloads make under names Windows
// aliases ("..." is the voices folder itself there) are no voices: never
// listed, registered or removed. Names that merely look alike are voices.
TEST_F(VoiceFoldersTest, NamesThatAliasOnWindowsAreNoVoices) {
  const std::string aliases[] = {"...", "a ", "x.", "CON", "nul.txt", "COM1", "a\033b", "a*b", "CONIN$", "VOICEM~1"};
  // Each of these comes close to a rule without breaking it: dots at the start or in the middle, a
  // longer word than CON, a port number above 9, and a tilde whose digits are followed by a
  // letter.
  const std::string lookalikes[] = {".hidden", "a.b", "CONSOLE", "com10", "x..y", "retro~80s"};
  for (const auto& id : aliases) make_voice(id);
  for (const auto& id : lookalikes) make_voice(id);

  auto listed = list_installed_starter_voices();
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names = listed->get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  // Sorting is by byte value, so the dot comes before capitals and capitals before small letters.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "CONSOLE", "a.b", "com10", "retro~80s", "x..y"}));

  for (const auto& id : aliases) {
    EXPECT_EQ(register_local_voicemod_cmd(registry_, id, 0, 0, 0).error(), invalid_voice_id_text(id));
    EXPECT_EQ(remove_voicemod_cmd(registry_, id).error(), invalid_voice_id_text(id));
    EXPECT_TRUE(fs::exists(voicemods() / id / "net_g.onnx")) << id;
  }
  EXPECT_TRUE(registry_.registered.empty());
  EXPECT_TRUE(registry_.unregistered.empty());
  // Takes each name through registration and removal, so the commands must agree with the listing
  // on what counts as a voice.
  for (const auto& id : lookalikes) {
    ASSERT_TRUE(register_local_voicemod_cmd(registry_, id, 0, 0, 0).has_value()) << id;
    ASSERT_TRUE(remove_voicemod_cmd(registry_, id).has_value()) << id;
    EXPECT_FALSE(fs::exists(voicemods() / id)) << id;
  }

  // The refusal says why when the name looks harmless.
  EXPECT_EQ(invalid_voice_id_text("..."),
            "invalid voice id \"...\": must be a plain folder name (a name of dots only)");
  EXPECT_EQ(invalid_voice_id_text("a "),
            "invalid voice id \"a \": must be a plain folder name (it ends in a dot or a space, which Windows drops)");
  EXPECT_EQ(invalid_voice_id_text("con.txt"),
            "invalid voice id \"con.txt\": must be a plain folder name (a device name on Windows)");
  EXPECT_EQ(
      invalid_voice_id_text(".staging"),
      "invalid voice id \".staging\": must be a plain folder name (the name of the library's own staging folder)");
  EXPECT_EQ(
      invalid_voice_id_text(".STAGING"),
      "invalid voice id \".STAGING\": must be a plain folder name (the name of the library's own staging folder)");
  EXPECT_EQ(invalid_voice_id_text("a\033b"),
            "invalid voice id \"a\\u{1b}b\": must be a plain folder name (it holds a control character)");
  EXPECT_EQ(invalid_voice_id_text("a?"),
            "invalid voice id \"a?\": must be a plain folder name (it holds one of * ? | < > \", which Windows "
            "refuses)");
  EXPECT_EQ(invalid_voice_id_text("CONOUT$"),
            "invalid voice id \"CONOUT$\": must be a plain folder name (a device name on Windows)");
  EXPECT_EQ(invalid_voice_id_text("VOICEM~1"),
            "invalid voice id \"VOICEM~1\": must be a plain folder name (the form of a Windows short name, which "
            "may open another folder)");
}

TEST_F(VoiceFoldersTest, RemovalUnregistersAndDeletesEvenWhenTheEngineRefuses) {
  make_voice("aria");
  // A nested file makes sure that the folder is deleted with its whole tree and not just with the
  // files a voice normally has.
  write_file(voicemods() / "aria" / "sub" / "deep.bin", "x");
  auto answer = remove_voicemod_cmd(registry_, "aria");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(registry_.unregistered, std::vector<std::string>{"aria"});
  EXPECT_FALSE(fs::exists(voicemods() / "aria"));

  // Removing a voice that is not on disk succeeds, and the engine is told all the same. A repeated
  // removal is therefore no error.
  auto absent = remove_voicemod_cmd(registry_, "never-installed");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(registry_.unregistered.back(), "never-installed");

  make_voice("beth");
  std::vector<std::string> lines;
  // The observer captures lines by reference and must be cleared before that vector goes away.
  // This is done ahead of the assertions, because a failing ASSERT leaves the test at once.
  diag::set_observer([&](std::string_view line) { lines.emplace_back(line); });
  registry_.fail_with = engine::EngineError::backend_failure("unknown engine model id");
  auto refused = remove_voicemod_cmd(registry_, "beth");
  diag::set_observer(nullptr);
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_FALSE(fs::exists(voicemods() / "beth"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[quorvane] remove_voicemod_cmd: unregister failed for beth: engine backend failure: unknown engine model "
            "id (continuing to disk cleanup)");
}

TEST_F(VoiceFoldersTest, DeletionNeverFollowsLinksOutOfTheVoicesFolder) {
  const fs::path outside = dir_.path() / "precious";
  write_file(outside / "keep.txt", "keep");
  write_file(outside / "net_g.onnx", "model");
  write_file(outside / "metadata.json", "{}");

  // The voice folder itself is a link: the link goes, the target stays.
  fs::create_directories(voicemods());
  fs::create_directory_symlink(outside, voicemods() / "linked");
  ASSERT_TRUE(remove_voicemod_cmd(registry_, "linked").has_value());
  // symlink_status looks at the link itself. A plain exists follows it, and would also be false
  // for a link left behind whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(voicemods() / "linked")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // Links inside a voice folder are removed as links.
  make_voice("aria");
  // One link leads to a directory and one to a file. A recursive delete that entered the first
  // would empty the outside folder, which the checks on keep.txt and net_g.onnx would show.
  fs::create_directory_symlink(outside, voicemods() / "aria" / "dir-link");
  fs::create_symlink(outside / "keep.txt", voicemods() / "aria" / "file-link");
  ASSERT_TRUE(remove_voicemod_cmd(registry_, "aria").has_value());
  EXPECT_FALSE(fs::exists(voicemods() / "aria"));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(outside / "net_g.onnx"));
}

TEST_F(VoiceFoldersTest, UnresolvableFoldersAnswerTheirTexts) {
  {
    // A relative XDG_DATA_HOME does not count, and with HOME unset there is nothing to fall back
    // on. Both variables get their earlier values back at the end of the block.
    test::ScopedEnv xdg("XDG_DATA_HOME", std::string("relative/dir"));
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(list_installed_starter_voices().error(), "could not resolve app local data dir: unknown path");
    EXPECT_EQ(register_local_voicemod_cmd(registry_, "aria", 0, 0, 0).error(),
              "could not resolve app local data dir: unknown path");
    EXPECT_EQ(remove_voicemod_cmd(registry_, "aria").error(), "could not resolve app local data dir: unknown path");
    EXPECT_EQ(registry_.unregistered.size(), 1u) << "the engine entry goes before the folder is looked for";
  }
  // A plain file now blocks the path where the data folder should be created. This works because
  // the calls above resolved no folder and so made none. Just the start of the text is compared,
  // since the rest depends on the system's error message.
  write_file(dir_.path() / "data" / "com.quorvane.desktop", "a file where the folder should be");
  auto blocked = list_installed_starter_voices();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("voicemods dir: ")) << blocked.error();
}

}  // namespace
}  // namespace quorvane::catalog
