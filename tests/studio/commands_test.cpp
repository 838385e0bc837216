// The clip library commands on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>

#include <fmt/format.h>

#include "studio/commands.hpp"
#include "studio/storage.hpp"
#include "studio_fixture.hpp"

namespace quorvane::studio {
namespace {

namespace fs = std::filesystem;

using testing::clip_id_for;
using testing::read_text;
using testing::sample_clip;
using testing::write_text;

class ClipCommandsTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    state_ = init_studio_state({});
    ASSERT_TRUE(state_);
    a_ = clip_id_for(0xa);
    b_ = clip_id_for(0xb);
    ASSERT_TRUE(save_index(clips_dir(), {sample_clip(b_, 20, "Bee"), sample_clip(a_, 10, "Ay")}));
    write_text(*clip_audio_path(clips_dir(), a_), "RIFF");
    write_text(*clip_source_audio_path(clips_dir(), a_), "src");
  }
  ino_t index_inode() const {
    struct stat st{};
    ::stat((clips_dir() / "index.json").c_str(), &st);
    return st.st_ino;
  }
  std::shared_ptr<StudioState> state_;
  std::string a_, b_;
};

TEST_F(ClipCommandsTest, ListAndAudio) {
  auto list = studio_list_clips(*state_);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0]["id"], b_);
  EXPECT_EQ((*list)[1]["title"], "Ay");
  EXPECT_EQ(studio_get_clip_audio(*state_, a_)->dump(), "[82,73,70,70]");
  EXPECT_EQ(studio_get_clip_source_audio(*state_, a_)->dump(), "[115,114,99]");
  // b has no files; an empty file is an empty array; the index is not consulted.
  EXPECT_EQ(studio_get_clip_source_audio(*state_, b_).error(), "clip not found: " + b_);
  write_text(*clip_audio_path(clips_dir(), b_), "");
  EXPECT_EQ(studio_get_clip_audio(*state_, b_)->dump(), "[]");
  auto unlisted = clip_id_for(0xc);
  write_text(*clip_audio_path(clips_dir(), unlisted), "x");
  EXPECT_EQ(studio_get_clip_audio(*state_, unlisted)->dump(), "[120]");

  fs::remove(clips_dir() / "index.json");
  EXPECT_EQ(studio_list_clips(*state_)->dump(), "[]");
  EXPECT_EQ(studio_rename_clip(*state_, a_, "x").error(), "clip not found: " + a_);
  EXPECT_EQ(studio_delete_clip(*state_, a_).error(), "clip not found: " + a_);
}

// Ids of any other form never reach a path: nothing is read, written or
// removed, and the index is not rewritten.
TEST_F(ClipCommandsTest, InvalidIdsTouchNoFile) {
  // Files an unchecked id would reach.
  write_text(app_dir() / "x.wav", "outside");
  write_text(app_dir() / "x.source.wav", "outside");
  std::string upper = "clip-00000000000A-0000000A";
  std::string upper27 = "clip-000000000000A-0000000a";
  write_text(clips_dir() / (upper27 + ".wav"), "upper");
  auto index_before = read_text(clips_dir() / "index.json");
  auto inode_before = index_inode();
  for (const std::string& id : {std::string("../x"), std::string(""), std::string(".."), std::string("\\a"),
                                std::string("a/b"), std::string("clip-0000000000a-0000000a"), upper, upper27}) {
    EXPECT_EQ(studio_get_clip_audio(*state_, id).error(), "clip not found: " + id);
    EXPECT_EQ(studio_get_clip_source_audio(*state_, id).error(), "clip not found: " + id);
    EXPECT_EQ(studio_export_clip(*state_, id, (root_ / "out.wav").string()).error(), "clip not found: " + id);
    EXPECT_EQ(studio_rename_clip(*state_, id, "new").error(), "clip not found: " + id);
    EXPECT_EQ(studio_delete_clip(*state_, id).error(), "clip not found: " + id);
  }
  EXPECT_FALSE(fs::exists(root_ / "out.wav"));
  EXPECT_EQ(read_text(app_dir() / "x.wav"), "outside");
  EXPECT_EQ(read_text(app_dir() / "x.source.wav"), "outside");
  EXPECT_EQ(read_text(clips_dir() / (upper27 + ".wav")), "upper");
  EXPECT_EQ(read_text(clips_dir() / "index.json"), index_before);
  EXPECT_EQ(index_inode(), inode_before);
}

TEST_F(ClipCommandsTest, Rename) {
  auto renamed = studio_rename_clip(*state_, a_, "  Intro  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)["title"], "Intro");
  EXPECT_EQ((*load_index(clips_dir()))[1].title, "Intro");
  EXPECT_EQ((*studio_rename_clip(*state_, a_, "   "))["title"], "");
  std::string long_title(300, 't');
  EXPECT_EQ((*studio_rename_clip(*state_, a_, long_title))["title"], long_title);
  auto inode = index_inode();
  EXPECT_EQ(studio_rename_clip(*state_, clip_id_for(0xdead), "x").error(), "clip not found: " + clip_id_for(0xdead));
  EXPECT_EQ(index_inode(), inode);
}

TEST_F(ClipCommandsTest, Delete) {
  ASSERT_TRUE(studio_delete_clip(*state_, a_));
  EXPECT_FALSE(fs::exists(*clip_audio_path(clips_dir(), a_)));
  EXPECT_FALSE(fs::exists(*clip_source_audio_path(clips_dir(), a_)));
  EXPECT_EQ(load_index(clips_dir())->size(), 1u);
  // Files already missing; the id twice in the index.
  ASSERT_TRUE(save_index(clips_dir(), {sample_clip(b_, 20), sample_clip(b_, 20)}));
  EXPECT_EQ(studio_delete_clip(*state_, b_)->dump(), "null");
  EXPECT_TRUE(load_index(clips_dir())->empty());
}

TEST_F(ClipCommandsTest, Export) {
  auto dest = root_ / "export.wav";
  write_text(dest, "older content");
  EXPECT_EQ(studio_export_clip(*state_, a_, dest.string())->dump(), "null");
  EXPECT_EQ(read_text(dest), "RIFF");
  EXPECT_FALSE(fs::exists(root_ / "export.wav.quorvane-export.tmp"));

  auto missing = studio_export_clip(*state_, b_, dest.string());
  EXPECT_EQ(missing.error(), "copy " + clip_audio_path(clips_dir(), b_)->string() + " -> " + dest.string() +
                                 ": No such file or directory (os error 2)");
  EXPECT_EQ(read_text(dest), "RIFF");

  // Not in the index, but its file is there.
  auto unlisted = clip_id_for(0xe);
  write_text(*clip_audio_path(clips_dir(), unlisted), "unlisted");
  EXPECT_TRUE(studio_export_clip(*state_, unlisted, dest.string()));
  EXPECT_EQ(read_text(dest), "unlisted");
}

// The destination is the path the save dialog gave: absolute, and replaced
// through a temporary file of the export's own, never through one whose name
// someone could guess and plant a link at.
TEST_F(ClipCommandsTest, ExportNeedsAnAbsolutePathAndWritesThroughNoLink) {
  const auto own = clip_audio_path(clips_dir(), a_)->string();
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  for (const std::string dest : {"export.wav", "./export.wav", "sub/export.wav", "../export.wav", ""}) {
    auto exported = studio_export_clip(*state_, a_, dest);
    ASSERT_FALSE(exported) << dest;
    EXPECT_EQ(exported.error(), fmt::format("copy {} -> {}: the destination is not an absolute path", own, dest));
  }
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(root_ / "export.wav"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "export.wav"));

  const fs::path folder = root_ / "exports";
  const fs::path dest = folder / "export.wav";
  write_text(root_ / "outside", "precious");
  fs::create_directories(folder);
  fs::create_symlink(root_ / "outside", folder / "export.wav.quorvane-export.tmp");
  fs::create_symlink(root_ / "outside", folder / "export.wav.tmp");
  ASSERT_TRUE(studio_export_clip(*state_, a_, dest.string()));
  EXPECT_EQ(read_text(dest), "RIFF");
  EXPECT_EQ(read_text(root_ / "outside"), "precious");
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++entries;
    EXPECT_TRUE(entry.path() == dest || entry.is_symlink()) << "left behind: " << entry.path();
  }
  EXPECT_EQ(entries, 3u);
}

// Exporting a clip onto its own file (directly, through a link, or by another
// name for it) fails and leaves the clip as it was.
TEST_F(ClipCommandsTest, ExportOntoTheClipsOwnFileFails) {
  auto own = *clip_audio_path(clips_dir(), a_);
  fs::create_symlink(own, root_ / "link.wav");
  fs::create_hard_link(own, root_ / "hard.wav");
  for (const auto& dest : {own, root_ / "link.wav", root_ / "hard.wav", clips_dir() / ".." / "clips" / (a_ + ".wav")}) {
    auto exported = studio_export_clip(*state_, a_, dest.string());
    ASSERT_FALSE(exported) << dest;
    EXPECT_EQ(exported.error(),
              "copy " + own.string() + " -> " + dest.string() + ": source and destination are the same file");
    EXPECT_EQ(read_text(own), "RIFF");
  }
  EXPECT_EQ(load_index(clips_dir())->size(), 2u);
}

// The application's own data is no place for an export: the clip index,
// another clip's audio, the log, anything under the data folder, however the
// path gets there. A path with a NUL would be cut short. Each is refused with
// its reason, nothing there changes, and the store works on.
TEST_F(ClipCommandsTest, ExportStaysOutOfTheApplicationsData) {
  write_text(*clip_audio_path(clips_dir(), b_), "other clip");
  write_text(app_dir() / "velmorra.log", "log line\n");
  write_text(app_dir() / "voicemods" / "aria" / "net_g.onnx", "model");
  fs::create_directories(root_ / "exports");
  fs::create_directory_symlink(clips_dir(), root_ / "exports" / "clips-link");
  fs::create_symlink(app_dir() / "velmorra.log", root_ / "exports" / "log-link.wav");
  fs::create_symlink(root_ / "exports", clips_dir() / "out-link");

  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(app_dir())) {
      if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().string()] = read_text(entry.path());
    }
    return files;
  };
  const auto before = snapshot();
  const std::string own = clip_audio_path(clips_dir(), a_)->string();
  const std::string refused_inside[] = {
      (clips_dir() / "index.json").string(),
      clip_audio_path(clips_dir(), b_)->string(),
      (app_dir() / "velmorra.log").string(),
      (app_dir() / "voicemods" / "aria" / "net_g.onnx").string(),
      (app_dir() / "new-file.wav").string(),
      app_dir().string(),
      clips_dir().string() + "/",
      (root_ / "exports" / ".." / "data" / "com.quorvane.desktop" / "clips" / "index.json").string(),
      (clips_dir() / "sub" / ".." / ".." / "velmorra.log").string(),
      (root_ / "exports" / "clips-link" / "index.json").string(),
      (root_ / "exports" / "clips-link" / "fresh.wav").string(),
      (root_ / "exports" / "log-link.wav").string(),
      (clips_dir() / "out-link").string(),
  };
  for (const auto& dest : refused_inside) {
    auto exported = studio_export_clip(*state_, a_, dest);
    ASSERT_FALSE(exported) << dest;
    EXPECT_EQ(exported.error(),
              fmt::format("copy {} -> {}: the destination is inside the application's data folder", own, dest));
  }
  const std::string with_nul = (root_ / "exports" / "a").string() + std::string("\0b.wav", 6);
  auto nul = studio_export_clip(*state_, a_, with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "copy " + own + " -> " + (root_ / "exports" / "a").string() +
                             "\\0b.wav: the destination path holds a NUL character");
  EXPECT_FALSE(fs::exists(root_ / "exports" / "a"));

  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs::is_symlink(root_ / "exports" / "log-link.wav"));
  EXPECT_TRUE(fs::is_symlink(clips_dir() / "out-link"));
  EXPECT_EQ(studio_list_clips(*state_)->size(), 2u);
  ASSERT_TRUE(studio_export_clip(*state_, a_, (root_ / "exports" / "a.wav").string()));
  EXPECT_EQ(read_text(root_ / "exports" / "a.wav"), "RIFF");
  // A folder whose name merely starts like the data folder's is elsewhere.
  ASSERT_TRUE(studio_export_clip(*state_, a_, (app_dir().string() + "-exports.wav")));
  EXPECT_EQ(read_text(app_dir().string() + "-exports.wav"), "RIFF");
}

// Something other than a regular file planted where the store keeps its
// files (a fifo at the index or at a clip's audio) is refused at once: no
// command waits for a writer that never comes. Should one wait anyway, the
// test opens the fifo's other end so that the failure shows instead of a hang.
TEST_F(ClipCommandsTest, AFifoInTheStoreIsRefusedAtOnce) {
  const fs::path index = clips_dir() / "index.json";
  const fs::path audio = *clip_audio_path(clips_dir(), a_);
  const auto answer_of = [](const fs::path& fifo, auto command) {
    auto answer = std::async(std::launch::async, command);
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "a command waited on the fifo at " << fifo;
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    return answer.get();
  };

  fs::remove(audio);
  ASSERT_EQ(::mkfifo(audio.c_str(), 0600), 0);
  auto played = answer_of(audio, [&] { return studio_get_clip_audio(*state_, a_); });
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "io error: refusing to read " + audio.string() + ": it is not a regular file");
  auto exported = answer_of(audio, [&] { return studio_export_clip(*state_, a_, (root_ / "a.wav").string()); });
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "copy " + audio.string() + " -> " + (root_ / "a.wav").string() + ": refusing to read " +
                                  audio.string() + ": it is not a regular file");
  EXPECT_FALSE(fs::exists(root_ / "a.wav"));

  fs::remove(index);
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  const std::string index_refused = "io error: refusing to read " + index.string() + ": it is not a regular file";
  auto listed = answer_of(index, [&] { return studio_list_clips(*state_); });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), index_refused);
  auto renamed = answer_of(index, [&] { return studio_rename_clip(*state_, b_, "x"); });
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), index_refused);
  auto deleted = answer_of(index, [&] { return studio_delete_clip(*state_, b_); });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), index_refused);
  // Opening the store again leaves the fifo alone and does not wait on it.
  auto reopened = answer_of(index, [] { return init_studio_state({}); });
  EXPECT_TRUE(reopened);
  EXPECT_EQ(fs::status(index).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace quorvane::studio
