// The studio's voice lists.
#include <gtest/gtest.h>

#include "studio/voices.hpp"
#include "studio_fixture.hpp"

namespace quorvane::studio {
namespace {

namespace fs = std::filesystem;

using testing::write_text;

class VoiceListTest : public testing::DataHomeTest {
 protected:
  fs::path voicemods() const { return app_dir() / "voicemods"; }
  // A folder counts as a voice once it holds net_g.onnx; the one-letter contents are enough for
  // the listing. The index is optional.
  void voice(const std::string& name, bool index = false) {
    fs::create_directories(voicemods() / name);
    write_text(voicemods() / name / "net_g.onnx", "m");
    if (index) write_text(voicemods() / name / "index.faiss", "i");
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto rows = studio_list_target_voices();
    EXPECT_TRUE(rows);
    for (auto& row : *rows) out.push_back(row["id"]);
    return out;
  }
};

TEST_F(VoiceListTest, TtsVoicesAreFixed) {
  auto rows = studio_list_tts_voices();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(
      rows[0].dump(),
      R"({"id":"bella","displayName":"Bella","language":"en_US","gender":"female","description":"Warm, conversational US English. Most natural for ads and narration."})");
  EXPECT_EQ(rows[1]["description"], "Smooth, polished US English. Slightly more formal \u2014 good for explainers.");
  EXPECT_EQ(rows[5]["id"], "george");
}

TEST_F(VoiceListTest, TargetVoices) {
  EXPECT_EQ(studio_list_target_voices()->dump(), "[]");
  fs::create_directories(app_dir());
  // A plain file where the folder should be gives an empty list, just like a missing folder, and
  // not an error. It is removed below so that voice() can create the real folder.
  write_text(voicemods(), "a file");
  EXPECT_EQ(studio_list_target_voices()->dump(), "[]");
  fs::remove(voicemods());

  for (auto name : {"b", "a", "B", "ab", "z", "\u00e9"}) voice(name);
  voice("withindex", true);
  // Ids come back in byte order whatever the order of creation: "B" (0x42) sorts before "a"
  // (0x61), and the accented letter, whose UTF-8 form starts with 0xC3, comes last.
  EXPECT_EQ(ids(), (std::vector<std::string>{"B", "a", "ab", "b", "withindex", "z", "\u00e9"}));

  // Not voices: no model, a model that is a folder, loose files, a link to a voice folder.
  fs::create_directories(voicemods() / "nomodel");
  write_text(voicemods() / "nomodel" / "index.faiss", "i");
  write_text(voicemods() / "nomodel" / "metadata.json", "{}");
  fs::create_directories(voicemods() / "foldermodel" / "net_g.onnx");
  write_text(voicemods() / "loose.txt", "x");
  fs::create_directory_symlink(voicemods() / "a", voicemods() / "linked");
  // A model that is a link to a file counts; an index that is a folder does not.
  fs::create_directories(voicemods() / "linkmodel" / "index.faiss");
  fs::create_symlink(voicemods() / "a" / "net_g.onnx", voicemods() / "linkmodel" / "net_g.onnx");
  EXPECT_EQ(ids(), (std::vector<std::string>{"B", "a", "ab", "b", "linkmodel", "withindex", "z", "\u00e9"}));

  auto rows = *studio_list_target_voices();
  // In the eight ids checked above, position 5 is withindex and position 4 is linkmodel, whose
  // index.faiss is a folder and so is reported as null.
  auto& with_index = rows[5];
  EXPECT_EQ(with_index["voicemodPath"], (voicemods() / "withindex").string());
  EXPECT_EQ(with_index["indexPath"], (voicemods() / "withindex" / "index.faiss").string());
  EXPECT_TRUE(rows[4]["indexPath"].is_null());
  EXPECT_EQ(rows[0].dump(), R"({"id":"B","displayName":"B","voicemodPath":")" + (voicemods() / "B").string() +
                                R"(","indexPath":null,"defaultPitchSt":0.0})");
}

// Folders under names Windows aliases ("..." is the voices folder itself
// there, "CON" a device) are no voices to convert into; lookalikes are.
TEST_F(VoiceListTest, NamesThatAliasOnWindowsAreNoTargets) {
  // A trailing space or dot rules a name out, and so does a device name in either case or with an
  // extension, as in nul.wav. CONSOLE only begins like a device name, and a leading or inner dot
  // is accepted.
  for (auto name : {"...", "a ", "x.", "CON", "nul.wav", "lpt1", ".hidden", "CONSOLE", "a.b"}) voice(name);
  EXPECT_EQ(ids(), (std::vector<std::string>{".hidden", "CONSOLE", "a.b"}));
}

TEST_F(VoiceListTest, FolderNamesThatAreNotUnicode) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. Both voices stay listed under the name
  // "unknown", and their paths still differ because only the bad byte is replaced: the first one
  // contains "a" followed by U+FFFD.
  voice("a\xff");
  voice("b\xfe");
  auto rows = *studio_list_target_voices();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "unknown");
  EXPECT_EQ(rows[1]["displayName"], "unknown");
  EXPECT_NE(rows[0]["voicemodPath"], rows[1]["voicemodPath"]);
  EXPECT_NE(rows[0]["voicemodPath"].get<std::string>().find("a\uFFFD"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::studio
