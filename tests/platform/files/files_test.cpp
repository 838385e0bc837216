// Files and folders on a real file system: names that alias on Windows,
// new files that never write through a planted link, folder mirrors and the
// one-step folder switch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>

#include "platform/files/durable_file.hpp"
#include "platform/files/folder_tree.hpp"
#include "platform/files/new_file.hpp"
#include "platform/files/portable_name.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in one go. A file that can't be opened gives an empty string instead of an
// error, so a comparison with real content fails for a missing file as it does for wrong bytes.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Creates the parent folders as needed, so tests can name deep paths directly. An existing file is
// truncated in place: it keeps its inode, and a symbolic link at the path would be followed. The
// temporary stream closes at the end of the statement, so the bytes can be read back on the next
// line.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Two paths with the same inode number are hard links to one file, given that both lie on one file
// system, as everything under dir_ does here. lstat looks at a link itself, not at what it points
// to; if it fails, the zeroed struct makes the result 0.
ino_t inode(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

// Lists one level only, links and dot files included. The set takes away the directory's arbitrary
// order, so a test can compare the complete content and notice a leftover temporary file as well
// as a missing entry.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Gives each test a folder of its own, made before the body runs and removed after it, so planted
// links and fifos can't leak from one test into the next.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("quorvane-files-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload doesn't throw, so a failed cleanup doesn't turn into a test failure.
    // remove_all deletes symbolic links as links and leaves their targets alone.
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST(PortableNames, NamesThatAliasOnWindowsAreRefused) {
  struct Case {
    std::string name;
    NameProblem problem;
  };
  // Each name has exactly one expected problem, which also fixes the precedence where several
  // could apply: "..." is OnlyDots although it ends in a dot, and an embedded NUL is a Separator,
  // not a ControlCharacter. That NUL row passes a length because the plain constructor would stop
  // at "a". The escape in "a\033b" is octal because a hex escape would swallow the following b as
  // another digit.
  const Case cases[] = {
      {"aria", NameProblem::None},
      {".hidden", NameProblem::None},
      {"a.b", NameProblem::None},
      {"x..y", NameProblem::None},
      {"a b", NameProblem::None},
      {"CONSOLE", NameProblem::None},
      {"COM10", NameProblem::None},
      {"LPT", NameProblem::None},
      {"com", NameProblem::None},
      {"nul-voice", NameProblem::None},
      {"\u00e9t\u00e9", NameProblem::None},
      {"", NameProblem::Empty},
      {"a/b", NameProblem::Separator},
      {"a\\b", NameProblem::Separator},
      {"c:", NameProblem::Separator},
      {std::string("a\0b", 3), NameProblem::Separator},
      {".", NameProblem::OnlyDots},
      {"..", NameProblem::OnlyDots},
      {"...", NameProblem::OnlyDots},
      {"a.", NameProblem::TrailingDotOrSpace},
      {"a ", NameProblem::TrailingDotOrSpace},
      {"voice. .", NameProblem::TrailingDotOrSpace},
      {"CON", NameProblem::ReservedDevice},
      {"con", NameProblem::ReservedDevice},
      {"Prn", NameProblem::ReservedDevice},
      {"aux.txt", NameProblem::ReservedDevice},
      {"NUL.tar.gz", NameProblem::ReservedDevice},
      {"nul .txt", NameProblem::ReservedDevice},
      {"COM1", NameProblem::ReservedDevice},
      {"com0", NameProblem::ReservedDevice},
      {"lpt9.log", NameProblem::ReservedDevice},
      {"COM\u00b9", NameProblem::ReservedDevice},
      {"lpt\u00b3.x", NameProblem::ReservedDevice},
      {"CONIN$", NameProblem::ReservedDevice},
      {"conout$.txt", NameProblem::ReservedDevice},
      {"CONIN", NameProblem::None},
      {"a\033b", NameProblem::ControlCharacter},
      {"\x01", NameProblem::ControlCharacter},
      {"tab\there", NameProblem::ControlCharacter},
      {"line\n", NameProblem::ControlCharacter},
      {"del\x7f", NameProblem::ControlCharacter},
      {"a*b", NameProblem::ReservedCharacter},
      {"why?", NameProblem::ReservedCharacter},
      {"a|b", NameProblem::ReservedCharacter},
      {"<voice>", NameProblem::ReservedCharacter},
      {"say \"hi\"", NameProblem::ReservedCharacter},
      {"VOICEM~1", NameProblem::ShortNameForm},
      {"voicem~1", NameProblem::ShortNameForm},
      {"VO12AB~1.TXT", NameProblem::ShortNameForm},
      {"a~12", NameProblem::ShortNameForm},
      {"~1", NameProblem::ShortNameForm},
      {"retro~80s", NameProblem::None},      // nine characters: no short name has that form
      {"voicemod~1", NameProblem::None},     // a stem longer than eight
      {"ab~1.long", NameProblem::None},      // an extension longer than three
      {"a~1.b.c", NameProblem::None},        // two dots
      {"a~b", NameProblem::None},
      {"a~", NameProblem::None},
      {"~", NameProblem::None},
      {"caf\u00e9~", NameProblem::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_name_problem(c.name), c.problem) << '"' << c.name << '"';
    // The yes-or-no check must agree with the detailed one on every row, so a new kind of problem
    // can't be refused by one and accepted by the other.
    EXPECT_EQ(is_portable_folder_name(c.name), c.problem == NameProblem::None) << '"' << c.name << '"';
  }
}

TEST(PortableNames, LetterCaseIsIgnoredBeyondAscii) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // "\377a" is written in octal because "\xffa" would be read as a single hex escape. The rows
  // with broken UTF-8 require that different invalid bytes stay different: mapping both \xff and
  // \xfe to one replacement character would make them equal. A cut-off sequence must not match the
  // complete letter either.
  const Case cases[] = {
      {"aria", "ARIA", true},
      {"Aria", "aRIA", true},
      {"\u00e9t\u00e9", "\u00c9T\u00c9", true},        // été, ÉTÉ
      {"\u03b1\u03b2", "\u0391\u0392", true},            // αβ, ΑΒ
      {"aria", "arias", false},
      {"aria", "ari", false},
      {"a-b", "a_b", false},
      {"\377a", "\377A", true},  // a byte that is no UTF-8 stays itself
      {"\xff", "\xfe", false},
      {"\xc3", "\xc3\xa9", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_name_ignoring_case(c.a, c.b), c.same) << '"' << c.a << "\" / \"" << c.b << '"';
    // Both orders are checked, since a comparison that walks the first name only would take a
    // prefix such as "ari" for "aria" in one direction.
    EXPECT_EQ(same_name_ignoring_case(c.b, c.a), c.same) << '"' << c.b << "\" / \"" << c.a << '"';
  }
}

// A fifo planted where a file of ours belongs. Reading it must not wait for a
// writer; should it wait anyway, the test opens the fifo's other end so that
// the reader ends and the failure shows instead of a hang.
TEST_F(FilesTest, ReadsRefuseWhatIsNotARegularFile) {
  const fs::path fifo = dir_ / "index.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread because opening a fifo for reading normally blocks until a
  // writer appears, and this thread has to stay free to notice that.
  auto read = std::async(std::launch::async, [&]() -> std::expected<size_t, FileError> {
    auto bytes = read_whole_file(fifo);
    if (!bytes) return std::unexpected(bytes.error());
    return bytes->size();
  });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "reading a fifo waited for a writer";
    // With O_NONBLOCK this open can't hang in turn: it fails at once if nobody is reading. If the
    // reader is waiting, opening releases it and closing gives it the end of the file, so the
    // get() below returns.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  auto refused = read.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "refusing to read " + fifo.string() + ": it is not a regular file");
  // The fifo exists, so the error must be distinguishable from that of a missing file, which the
  // last line of this test checks.
  EXPECT_FALSE(refused.error().not_found());

  // A link to a regular file is read; a folder is no file either.
  write_text(dir_ / "real.json", "[]");
  fs::create_symlink(dir_ / "real.json", dir_ / "linked.json");
  auto linked = read_whole_file(dir_ / "linked.json");
  ASSERT_TRUE(linked) << linked.error().text;
  EXPECT_EQ(std::string(linked->begin(), linked->end()), "[]");
  fs::create_directories(dir_ / "folder.json");
  auto folder = read_whole_file(dir_ / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);
  EXPECT_TRUE(read_whole_file(dir_ / "missing.json").error().not_found());
}

TEST_F(FilesTest, ALogAtItsCapBecomesTheOlderLogAndANewOneStarts) {
  const fs::path log = dir_ / "velmorra.log";
  const fs::path older = previous_log_path(log);
  EXPECT_EQ(older, dir_ / "velmorra.log.1");
  // Every call adds 10 bytes, nine marks and a newline, against a cap of 30, so three calls fill
  // the log exactly.
  auto append = [&](char mark) { return append_to_log(log, std::string(9, mark) + "\n", 30); };

  ASSERT_TRUE(append('a'));
  ASSERT_TRUE(append('b'));
  ASSERT_TRUE(append('c'));  // exactly at the cap: still one file
  EXPECT_EQ(read_text(log), "aaaaaaaaa\nbbbbbbbbb\nccccccccc\n");
  EXPECT_FALSE(fs::exists(older));

  // The log holds 30 bytes and 10 more would make 40, over the cap: the full log moves aside first
  // and the new line starts an empty one.
  ASSERT_TRUE(append('d'));
  EXPECT_EQ(read_text(log), "ddddddddd\n");
  EXPECT_EQ(read_text(older), "aaaaaaaaa\nbbbbbbbbb\nccccccccc\n");
  // The log holds d; e and f bring it to 30 bytes, and g forces the next switch. The d-to-f log
  // takes the place of the a-to-c log.
  for (char mark : {'e', 'f', 'g'}) ASSERT_TRUE(append(mark));
  EXPECT_EQ(read_text(log), "ggggggggg\n");
  EXPECT_EQ(read_text(older), "ddddddddd\neeeeeeeee\nfffffffff\n") << "only one older log is kept";
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"velmorra.log", "velmorra.log.1"}));

  // A line longer than the cap still goes in, alone.
  ASSERT_TRUE(append_to_log(log, std::string(40, 'L') + "\n", 30));
  // The line is 41 bytes, so no amount of switching could fit it under the cap; refusing it would
  // lose it.
  EXPECT_EQ(read_text(log), std::string(40, 'L') + "\n");

  // A link where the older log belongs is replaced, never written through.
  write_text(dir_ / "outside", "precious");
  fs::remove(older);
  fs::create_symlink(dir_ / "outside", older);
  // The log already stands at 41 bytes, so this append has to move it to the older name, where the
  // link now sits.
  ASSERT_TRUE(append('h'));
  EXPECT_FALSE(fs::is_symlink(older));
  EXPECT_EQ(read_text(older), std::string(40, 'L') + "\n");
  EXPECT_EQ(read_text(dir_ / "outside"), "precious");

  // With no room for an older log, the log starts over: the cap holds.
  fs::remove(older);
  // A folder that isn't empty can't be replaced by renaming a file onto it, so moving the log
  // aside is bound to fail from here on.
  fs::create_directories(older / "sub");
  ASSERT_TRUE(append('i'));
  ASSERT_TRUE(append('j'));
  ASSERT_TRUE(append('k'));
  // The log held h; i and j brought it to 30 bytes, and k would exceed the cap. Since h, i and j
  // can't be moved aside, they are dropped and k stands alone.
  EXPECT_EQ(read_text(log), "kkkkkkkkk\n");
  EXPECT_TRUE(fs::exists(older / "sub"));

  // A fifo in the log's place is refused at once (no reader: the open fails;
  // with one, the type does).
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  EXPECT_FALSE(append('l'));
  // Opening the read end without blocking succeeds even with no writer. While it stays open, a
  // writer's open can succeed too, so the next append gets as far as the check of the file's type;
  // the descriptor must not be closed before that call.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto refused = append('m');
  ::close(reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "refusing to append to " + log.string() + ": it is not a regular file");
}

TEST_F(FilesTest, NewFilesNeverWriteThroughALink) {
  const fs::path outside = dir_ / "outside.txt";
  write_text(outside, "precious");
  const fs::path link = dir_ / "work" / "index.json.tmp";
  fs::create_directories(link.parent_path());
  fs::create_symlink(outside, link);

  auto created = create_new_file(link);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "refusing to write through the symbolic link " + link.string());
  auto appended = append_to_file(link, "line\n");
  ASSERT_FALSE(appended);
  // All three entry points are held to the same refusal text, the one for the link itself.
  EXPECT_EQ(appended.error().text, created.error().text);
  // Here the link sits at the temporary path, the second argument, and not at the target. The
  // refusal must come before the target is touched, so index.json must not appear.
  auto replaced = replace_file_durably(dir_ / "work" / "index.json", link, std::span<const uint8_t>());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text, created.error().text);
  EXPECT_EQ(read_text(outside), "precious");
  EXPECT_TRUE(fs::is_symlink(link)) << "the link is not ours to remove";
  EXPECT_FALSE(fs::exists(dir_ / "work" / "index.json"));

  // A link to nowhere is refused all the same (it would create the target).
  const fs::path dangling = dir_ / "work" / "velmorra.log";
  fs::create_symlink(dir_ / "created-elsewhere", dangling);
  EXPECT_FALSE(append_to_file(dangling, "line\n"));
  EXPECT_FALSE(create_new_file(dangling));
  EXPECT_FALSE(fs::exists(dir_ / "created-elsewhere"));

  // A folder where the file belongs is refused; a file we left is replaced.
  fs::create_directories(dir_ / "work" / "folder.tmp");
  EXPECT_FALSE(create_new_file(dir_ / "work" / "folder.tmp"));
  const fs::path leftover = dir_ / "work" / "left.tmp";
  write_text(leftover, "half a save");
  // The second name tells replacing from truncating: emptying the old file in place would empty
  // other-name too, while removing the name and creating a new file leaves the old bytes reachable
  // there.
  fs::create_hard_link(leftover, dir_ / "other-name");
  auto fresh = create_new_file(leftover);
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_EQ(fs::file_size(leftover), 0u);
  EXPECT_EQ(read_text(dir_ / "other-name"), "half a save") << "a second name of the old file keeps its bytes";
}

TEST_F(FilesTest, ReplacingBesideUsesAFileOfItsOwn) {
  const fs::path target = dir_ / "export.wav";
  const fs::path outside = dir_ / "outside.txt";
  write_text(outside, "precious");
  write_text(target, "older");
  // Links at every name an earlier version or a guess might use.
  fs::create_symlink(outside, dir_ / "export.wav.tmp");
  fs::create_symlink(outside, dir_ / ".export.wav.tmp");
  const std::string bytes = "RIFF....";
  ASSERT_TRUE(replace_file_beside(target, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  EXPECT_EQ(read_text(target), bytes);
  EXPECT_EQ(read_text(outside), "precious");
  // The complete listing shows that both planted links are still there and that the call's own
  // temporary file is gone.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"export.wav", "export.wav.tmp", ".export.wav.tmp", "outside.txt"}));

  // A failed rename leaves no temporary file behind.
  fs::create_directories(dir_ / "blocked" / "export.wav" / "x");
  EXPECT_FALSE(replace_file_beside(dir_ / "blocked" / "export.wav", {}));
  EXPECT_EQ(names_in(dir_ / "blocked"), std::set<std::string>{"export.wav"});
}

TEST_F(FilesTest, MirrorSharesFilesCopiesLinksAndSkipsWhatItIsTold) {
  const fs::path from = dir_ / "from";
  write_text(from / "net_g.onnx", "model");
  write_text(from / "net_g.partial", "half");
  write_text(from / "sub" / "deep.bin", "deep");
  // The link's target doesn't exist, so a mirror that followed links would have nothing to copy;
  // only recreating the link itself can pass.
  fs::create_symlink(dir_ / "outside", from / "link");
  fs::create_directories(dir_ / "to");
  // The predicate gets an entry's name and returns true to leave that entry out.
  ASSERT_TRUE(mirror_folder(from, dir_ / "to", [](std::string_view name) { return name.ends_with(".partial"); }));
  EXPECT_EQ(names_in(dir_ / "to"), (std::set<std::string>{"net_g.onnx", "sub", "link"}));
  // The same inode means the file was hard-linked and not copied. Writing in place through either
  // name would therefore change both folders; a change has to replace the file instead.
  EXPECT_EQ(inode(dir_ / "to" / "net_g.onnx"), inode(from / "net_g.onnx"));
  EXPECT_EQ(read_text(dir_ / "to" / "sub" / "deep.bin"), "deep");
  EXPECT_EQ(fs::read_symlink(dir_ / "to" / "link"), dir_ / "outside");

  fs::create_directory_symlink(from, dir_ / "from-link");
  fs::create_directories(dir_ / "to2");
  EXPECT_FALSE(mirror_folder(dir_ / "from-link", dir_ / "to2")) << "the folder itself is never a link";
  EXPECT_TRUE(fs::is_empty(dir_ / "to2"));
}

TEST_F(FilesTest, SwapPutsTheStagedFolderInPlaceInOneStep) {
  const fs::path target = dir_ / "voicemods" / "aria";
  const fs::path staged = dir_ / "voicemods" / ".staging" / "aria";
  write_text(staged / "net_g.onnx", "v1");
  auto first = swap_into_place(staged, target);
  ASSERT_TRUE(first) << first.error().text;
  // The result itself tells success from failure, while the bool inside says whether something was
  // in the target's place before. Testing only the first would miss that difference.
  EXPECT_FALSE(*first) << "nothing was there before";
  EXPECT_EQ(read_text(target / "net_g.onnx"), "v1");
  EXPECT_FALSE(fs::exists(staged));

  // The first swap moved the staged folder away, so write_text has to create it anew.
  write_text(staged / "net_g.onnx", "v2");
  auto second = swap_into_place(staged, target);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(*second);
  EXPECT_EQ(read_text(target / "net_g.onnx"), "v2");
  // The two folders trade places: the old version is now under the staged path, and the caller has
  // to remove it.
  EXPECT_EQ(read_text(staged / "net_g.onnx"), "v1") << "the previous version, ready to be removed";

  // A link in the target's place is replaced as a link; what it pointed at stays.
  ASSERT_TRUE(remove_entry(staged));
  // Both paths must be free here: the link needs the target's name, and the staged folder should
  // hold v3 alone.
  ASSERT_TRUE(remove_entry(target));
  write_text(dir_ / "elsewhere" / "keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "elsewhere", target);
  write_text(staged / "net_g.onnx", "v3");
  ASSERT_TRUE(swap_into_place(staged, target));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_TRUE(fs::is_symlink(staged));
  // The staged path is now the link to elsewhere. Removing it must delete only the link, or
  // keep.txt would go with it, which the next line checks.
  ASSERT_TRUE(remove_entry(staged));
  EXPECT_EQ(read_text(dir_ / "elsewhere" / "keep.txt"), "keep");
  EXPECT_EQ(read_text(target / "net_g.onnx"), "v3");
}

}  // namespace
}  // namespace quorvane::platform
