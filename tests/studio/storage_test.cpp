// The clip store on real files: start-up, loading, the cap of 200 clips and
// the order of saving and removing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "common/diag.hpp"
#include "studio/state.hpp"
#include "studio/storage.hpp"
#include "studio_fixture.hpp"

namespace quorvane::studio {
namespace {

namespace fs = std::filesystem;

using testing::clip_id_for;
using testing::read_text;
using testing::sample_clip;
using testing::write_text;

class ClipStoreTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    fs::create_directories(clips_dir());
  }
  // `count` clips with files, createdAt 1000 + i (the last is the newest).
  std::vector<ClipMeta> fill(size_t count) {
    std::vector<ClipMeta> clips;
    for (size_t i = 0; i < count; ++i) {
      clips.push_back(sample_clip(clip_id_for(i + 1), 1000 + static_cast<int64_t>(i)));
      write_text(*clip_audio_path(clips_dir(), clips.back().id), "RIFFwav");
      write_text(*clip_source_audio_path(clips_dir(), clips.back().id), "RIFFsrc");
    }
    sort_newest_first(clips);
    EXPECT_TRUE(save_index(clips_dir(), clips));
    return clips;
  }
  bool has_files(const std::string& id) {
    return fs::exists(*clip_audio_path(clips_dir(), id)) && fs::exists(*clip_source_audio_path(clips_dir(), id));
  }
  bool has_no_files(const std::string& id) {
    return !fs::exists(*clip_audio_path(clips_dir(), id)) && !fs::exists(*clip_source_audio_path(clips_dir(), id));
  }
};

TEST_F(ClipStoreTest, FirstStartCreatesAnEmptyIndex) {
  fs::remove_all(app_dir());
  auto state = init_studio_state({});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->clips_dir(), clips_dir());
  EXPECT_EQ(read_text(clips_dir() / "index.json"), "[]");
  EXPECT_TRUE(load_index(clips_dir())->empty());
}

TEST_F(ClipStoreTest, StartUpLeavesAnExistingOrUnreadableIndexAlone) {
  write_text(clips_dir() / "index.json", "{corrupt");
  auto state = init_studio_state({});
  ASSERT_TRUE(state);
  EXPECT_EQ(read_text(clips_dir() / "index.json"), "{corrupt");
  EXPECT_EQ(load_index(clips_dir()).error().display().substr(0, 12), "json error: ");

  // An index whose metadata cannot be read (a link to a drive that is not
  // there) is not replaced by an empty one: the state is registered and
  // loading reports the trouble.
  fs::remove(clips_dir() / "index.json");
  fs::create_symlink(root_ / "unmounted" / "index.json", clips_dir() / "index.json");
  state = init_studio_state({});
  ASSERT_TRUE(state);
  EXPECT_TRUE(fs::is_symlink(clips_dir() / "index.json"));
  EXPECT_FALSE(fs::exists(clips_dir() / "index.json.tmp"));
  auto loaded = load_index(clips_dir());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(state->store().add_clip(sample_clip(clip_id_for(1), 1)));
  EXPECT_TRUE(fs::is_symlink(clips_dir() / "index.json"));
}

TEST_F(ClipStoreTest, StartUpFailureIsLoggedAndRegistersNothing) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  diag::set_observer([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  ::unsetenv("XDG_DATA_HOME");
  std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::unsetenv("HOME");
  auto state = init_studio_state({});
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  diag::set_observer(nullptr);
  EXPECT_FALSE(state);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[quorvane] failed to init Vodizi Zaduv state: storage error: io error: app_local_data_dir: unknown path. "
            "Vodizi Zaduv tab will be unavailable this session.");

  // The clips folder cannot be made: a file stands in its place.
  ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  fs::remove_all(clips_dir());
  write_text(clips_dir(), "not a folder");
  EXPECT_FALSE(init_studio_state({}));
}

TEST_F(ClipStoreTest, LoadingEmptyBlankAndUnsortedFiles) {
  write_text(clips_dir() / "index.json", "");
  EXPECT_TRUE(load_index(clips_dir())->empty());
  write_text(clips_dir() / "index.json", " ");
  EXPECT_EQ(load_index(clips_dir()).error().kind, StorageError::Kind::Json);

  std::vector<ClipMeta> oldest_first{sample_clip(clip_id_for(1), 5), sample_clip(clip_id_for(2), 7, "first seven"),
                                     sample_clip(clip_id_for(3), 7, "second seven"), sample_clip(clip_id_for(4), 9)};
  ASSERT_TRUE(save_index(clips_dir(), oldest_first));
  auto loaded = load_index(clips_dir());
  ASSERT_TRUE(loaded);
  std::vector<std::string> titles_and_ids;
  for (auto& clip : *loaded) titles_and_ids.push_back(clip.id.substr(17) + ":" + clip.title);
  EXPECT_EQ((*loaded)[0].created_at, 9);
  EXPECT_EQ((*loaded)[1].title, "first seven");
  EXPECT_EQ((*loaded)[2].title, "second seven");
  EXPECT_EQ((*loaded)[3].created_at, 5);
  EXPECT_FALSE(fs::exists(clips_dir() / "index.json.tmp"));
}

TEST_F(ClipStoreTest, CapEvictsTheOldestWithTheirFiles) {
  auto clips = fill(200);
  ClipStore store(clips_dir());
  auto fresh = sample_clip(clip_id_for(500), 5000);
  ASSERT_TRUE(store.add_clip(fresh));
  auto loaded = load_index(clips_dir());
  ASSERT_EQ(loaded->size(), 200u);
  EXPECT_EQ(loaded->front().id, fresh.id);
  EXPECT_TRUE(has_no_files(clip_id_for(1)));  // the oldest
  EXPECT_TRUE(std::none_of(loaded->begin(), loaded->end(), [](auto& c) { return c.id == clip_id_for(1); }));
  EXPECT_TRUE(has_files(clip_id_for(2)));

  // Beyond the cap already (205): six go.
  fs::remove_all(clips_dir());
  fs::create_directories(clips_dir());
  fill(205);
  ASSERT_TRUE(store.add_clip(sample_clip(clip_id_for(600), 6000)));
  EXPECT_EQ(load_index(clips_dir())->size(), 200u);
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(has_no_files(clip_id_for(i))) << i;
  EXPECT_TRUE(has_files(clip_id_for(7)));
}

TEST_F(ClipStoreTest, NewClipWithTheNewestTimeGoesBehindIt) {
  fill(3);  // createdAt 1000..1002
  ClipStore store(clips_dir());
  auto same = sample_clip(clip_id_for(50), 1002);
  ASSERT_TRUE(store.add_clip(same));
  auto loaded = load_index(clips_dir());
  EXPECT_EQ((*loaded)[0].id, clip_id_for(3));
  EXPECT_EQ((*loaded)[1].id, same.id);
}

// The clock was set back: every stored clip is newer than the new one. The
// new clip is kept (its "done" event names it) and the oldest of the others goes.
TEST_F(ClipStoreTest, ClockSetBackNeverEvictsTheClipJustAdded) {
  fill(200);
  ClipStore store(clips_dir());
  auto late = sample_clip(clip_id_for(900), 10);
  write_text(*clip_audio_path(clips_dir(), late.id), "RIFFnew");
  ASSERT_TRUE(store.add_clip(late));
  auto loaded = load_index(clips_dir());
  ASSERT_EQ(loaded->size(), 200u);
  EXPECT_EQ(loaded->back().id, late.id);
  EXPECT_TRUE(fs::exists(*clip_audio_path(clips_dir(), late.id)));
  EXPECT_TRUE(has_no_files(clip_id_for(1)));
  EXPECT_EQ((*loaded)[198].id, clip_id_for(2));
}

TEST_F(ClipStoreTest, EvictionOfClipsWithoutFilesStillSaves) {
  fill(200);
  fs::remove(*clip_audio_path(clips_dir(), clip_id_for(1)));
  fs::remove(*clip_source_audio_path(clips_dir(), clip_id_for(1)));
  ClipStore store(clips_dir());
  ASSERT_TRUE(store.add_clip(sample_clip(clip_id_for(700), 7000)));
  EXPECT_EQ(load_index(clips_dir())->size(), 200u);
}

// The index is saved before evicted files are removed: when the save fails,
// every file the index still names is there.
TEST_F(ClipStoreTest, FailedSaveKeepsPreviousIndexAndEveryFile) {
  fill(200);
  auto before = read_text(clips_dir() / "index.json");
  fs::create_directories(clips_dir() / "index.json.tmp" / "blocker");
  ClipStore store(clips_dir());
  auto added = store.add_clip(sample_clip(clip_id_for(800), 8000));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display().substr(0, 10), "io error: ");
  EXPECT_EQ(read_text(clips_dir() / "index.json"), before);
  EXPECT_TRUE(has_files(clip_id_for(1)));

  auto deleted = store.delete_clip(clip_id_for(5));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(has_files(clip_id_for(5)));
  EXPECT_EQ(read_text(clips_dir() / "index.json"), before);
}

// A link planted where a save writes its temporary file is refused with a
// clear error; nothing is written through it and the index stays as it was.
TEST_F(ClipStoreTest, SavesNeverWriteThroughAPlantedLink) {
  fill(2);
  const auto before = read_text(clips_dir() / "index.json");
  write_text(root_ / "outside", "precious");
  const auto id = clip_id_for(3);
  const fs::path index_temp = clips_dir() / "index.json.tmp";
  const fs::path audio_temp = clips_dir() / (id + ".wav.tmp");
  fs::create_symlink(root_ / "outside", index_temp);
  fs::create_symlink(root_ / "outside", audio_temp);

  ClipStore store(clips_dir());
  auto added = store.add_clip(sample_clip(id, 3000));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "io error: refusing to write through the symbolic link " + index_temp.string());
  const std::string wav = "RIFFnew";
  auto written =
      write_clip_audio(*clip_audio_path(clips_dir(), id), {reinterpret_cast<const uint8_t*>(wav.data()), wav.size()});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "io error: refusing to write through the symbolic link " + audio_temp.string());

  EXPECT_EQ(read_text(root_ / "outside"), "precious");
  EXPECT_EQ(read_text(clips_dir() / "index.json"), before);
  EXPECT_FALSE(fs::exists(*clip_audio_path(clips_dir(), id)));
  EXPECT_TRUE(fs::is_symlink(index_temp));
}

// What saves cut short left (temporary files of the index and of clip audio)
// goes when the store opens; anything else in the folder stays.
TEST_F(ClipStoreTest, OpeningRemovesWhatInterruptedSavesLeft) {
  const auto id = clip_id_for(4);
  for (const auto& name : {std::string("index.json.tmp"), id + ".wav.tmp", id + ".source.wav.tmp"}) {
    write_text(clips_dir() / name, "half a save");
  }
  const std::string kept[] = {"index.json", id + ".wav", "notes.tmp", "clip-x.wav.tmp", "index.json.tmp.bak"};
  for (const auto& name : kept) write_text(clips_dir() / name, "keep");
  write_text(root_ / "outside", "precious");
  const auto other = clip_id_for(5);
  fs::create_symlink(root_ / "outside", clips_dir() / (other + ".wav.tmp"));

  ASSERT_TRUE(init_studio_state({}));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(clips_dir())) names.insert(entry.path().filename().string());
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(other + ".wav.tmp");  // a link is not ours to remove
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_text(root_ / "outside"), "precious");
}

// A save killed after writing a clip's audio and before adding its entry (or
// after dropping an entry and before removing its files) leaves audio that no
// entry names: it goes when the store opens. The named clips' audio, files of
// any other name, links and folders stay; so does everything while the index
// cannot be read whole, since it might name them all.
TEST_F(ClipStoreTest, OpeningRemovesAudioThatNoClipNames) {
  const auto clips = fill(2);
  const auto orphan = clip_id_for(7);
  const auto half = clip_id_for(8);
  const auto write_orphans = [&] {
    write_text(*clip_audio_path(clips_dir(), orphan), "RIFFwav");
    write_text(*clip_source_audio_path(clips_dir(), orphan), "RIFFsrc");
    write_text(*clip_source_audio_path(clips_dir(), half), "RIFFsrc");  // its converted audio never came
  };
  write_orphans();
  write_text(root_ / "outside", "precious");
  const std::string kept[] = {"index.json",
                              clips[0].id + ".wav",
                              clips[0].id + ".source.wav",
                              clips[1].id + ".wav",
                              clips[1].id + ".source.wav",
                              "notes.wav",
                              "x.source.wav",
                              "CLIP-000000000000A-0000000A.wav",
                              clip_id_for(9) + ".wav.bak",
                              clip_id_for(9) + ".mp3",
                              clip_id_for(10) + ".wav",          // a link: not ours to remove
                              clip_id_for(11) + ".source.wav"};  // a folder
  for (size_t i = 5; i < 10; ++i) write_text(clips_dir() / kept[i], "keep");
  fs::create_symlink(root_ / "outside", clips_dir() / kept[10]);
  fs::create_directories(clips_dir() / kept[11] / "inside");

  const auto names_in_store = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(clips_dir())) names.insert(entry.path().filename().string());
    return names;
  };
  ASSERT_TRUE(init_studio_state({}));
  EXPECT_EQ(names_in_store(), std::set<std::string>(std::begin(kept), std::end(kept)));
  EXPECT_EQ(read_text(root_ / "outside"), "precious");
  EXPECT_EQ(load_index(clips_dir())->size(), 2u);
  EXPECT_TRUE(has_files(clips[0].id) && has_files(clips[1].id));

  const auto index = read_text(clips_dir() / "index.json");
  for (const std::string unreadable : {"{corrupt", ""}) {
    write_orphans();
    write_text(clips_dir() / "index.json", unreadable);
    ASSERT_TRUE(init_studio_state({}));
    EXPECT_TRUE(has_files(orphan)) << '"' << unreadable << '"';
    EXPECT_TRUE(fs::exists(*clip_source_audio_path(clips_dir(), half))) << '"' << unreadable << '"';
  }
  write_text(clips_dir() / "index.json", index);
  ASSERT_TRUE(init_studio_state({}));
  EXPECT_TRUE(has_no_files(orphan));
  EXPECT_TRUE(has_no_files(half));
  EXPECT_TRUE(has_files(clips[0].id) && has_files(clips[1].id));
}

TEST_F(ClipStoreTest, FailedRenameLeavesIndexAndTemporaryFile) {
  fill(2);
  auto before = read_text(clips_dir() / "index.json");
  // The rename cannot replace a folder: the new content stays in the temporary file.
  fs::path folder_index = root_ / "other";
  fs::create_directories(folder_index / "index.json" / "x");
  std::vector<ClipMeta> one{sample_clip(clip_id_for(9), 9)};
  auto saved = save_index(folder_index, one);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(fs::is_directory(folder_index / "index.json"));
  EXPECT_EQ(read_text(folder_index / "index.json.tmp"), *index_text(one));
  EXPECT_EQ(read_text(clips_dir() / "index.json"), before);
}

}  // namespace
}  // namespace quorvane::studio
