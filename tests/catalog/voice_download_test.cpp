/*
 * Downloads small catalog voices from a loopback HTTP server into a temporary data folder and
 * checks what is left on disk, in the event sink, in the log and in the server's request list. The
 * fixture serves three files and builds catalog entries from their real sizes and digests; a query
 * string on a file's URL makes the server misbehave for that file. Most tests go through the
 * starter or premium entry point, while the time-out tests fill a DownloadRequest themselves.
 * Files gather in a staging folder and reach the voice folder when the whole set is in, so many
 * checks look at both places.
 */
#include "catalog/voice_download.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "catalog/catalog_fetch.hpp"
#include "catalog_test_support.hpp"
#include "loopback_http_server.hpp"

namespace quorvane::catalog {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::sha256_hex;
using test::write_file;
using Queries = std::map<std::string, std::string>;  // kind -> query string

PremiumCatalogVoice premium_voice(const std::string& id, std::vector<CatalogVoiceFile> files) {
  PremiumCatalogVoice v;
  v.id = id;
  v.name = "N";
  v.description = "D";
  v.category = "C";
  v.files = std::move(files);
  return v;
}

// One file as the server holds it. Catalog sizes and digests are computed from content, so an
// entry is correct unless its URL query makes the server answer with something else.
struct ServedFile {
  std::string kind;
  std::string name;
  std::string content;
};

// Each test gets its own data folder and server, so request counts and log lines start from
// nothing. The order of served_ is also the download order, which the progress and log checks rely
// on.
class VoiceDownloadTest : public ::testing::Test {
 protected:
  // The sizes are 307200, 102400 and 15 bytes, 409615 in total. Different seeds give the two
  // binary files different bytes, so a mix-up between them would show in the digest.
  void SetUp() override {
    served_ = {{"net_g", "net_g.onnx", test::pattern_bytes(300 * 1024, 1)},
               {"index", "index.faiss", test::pattern_bytes(100 * 1024, 2)},
               {"metadata", "metadata.json", R"({"name":"Aria"})"}};
    for (const auto& f : served_) write_file(www() / "aria" / f.name, f.content);
  }

  fs::path www() const { return dir_.path() / "www"; }
  fs::path data_dir() const { return dir_.path() / "data" / "com.quorvane.desktop"; }
  fs::path voice_dir(const std::string& id) const { return data_dir() / "voicemods" / id; }

  // Builds the catalog entry for one served file. The query changes the URL alone: size and digest
  // still describe the intact content, which is how a test makes the answer disagree with the
  // catalog.
  CatalogVoiceFile file(const ServedFile& f, const std::string& query = "") const {
    return {f.kind, server_.url("aria/" + f.name + (query.empty() ? "" : "?" + query)), f.content.size(),
            sha256_hex(f.content)};
  }
  // The queries map is a copy because operator[] adds an empty string for a kind the caller did
  // not mention, and an empty query leaves that URL plain. Thus {{"index", "status=500"}} disturbs
  // the index and serves the other two files normally.
  CatalogVoice voice(const std::string& id = "aria", Queries queries = {}) const {
    CatalogVoice v{id, "Aria", "Bright", "female", "starter", {}, std::nullopt, std::nullopt};
    for (const auto& f : served_) v.files.push_back(file(f, queries[f.kind]));
    return v;
  }
  // The figure expected as bytesTotal in each progress event of a full voice, whichever file the
  // event is about.
  uint64_t total() const {
    uint64_t sum = 0;
    for (const auto& f : served_) sum += f.content.size();
    return sum;
  }
  // Catalog log lines without their time stamps.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(data_dir() / "velmorra.log"));
    static const std::regex stamp(R"(^\[\d+\] catalog: (.*)$)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      // A line without the expected stamp fails the test but does not stop the loop: m[1] is then
      // empty, so an empty string takes its place and the later indexes still line up.
      EXPECT_TRUE(std::regex_match(line, m, stamp)) << line;
      out.push_back(m[1]);
    }
    return out;
  }
  // The contents are compared inside EXPECT_TRUE so that a mismatch prints the file name and not
  // 300 KB of bytes. The partial names come from the kind, not from the file name: net_g.onnx is
  // written as net_g.partial.
  void expect_installed_as_served() const {
    for (const auto& f : served_) EXPECT_TRUE(read_file(voice_dir("aria") / f.name) == f.content) << f.name;
    for (const char* partial : {"net_g.partial", "index.partial", "metadata.partial"}) {
      EXPECT_FALSE(fs::exists(voice_dir("aria") / partial)) << partial;
    }
  }

  // The declaration order matters: xdg_ and server_ take their paths from dir_, so it must be
  // constructed before them. Destruction runs in reverse, so the folder outlives the server that
  // reads from it. SetUp fills www after all of these exist.
  test::TempDir dir_;
  test::ScopedEnv xdg_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  test::LoopbackHttpServer server_{dir_.path() / "www"};
  test::TimedEventSink events_;
  std::vector<ServedFile> served_;
};

// Slows the first file down so that progress can be seen in the middle of a body: 307200 bytes in
// chunks of 16384 make 19 chunks. The other two files are served at full speed and need no more
// than a first and a last event.
TEST_F(VoiceDownloadTest, InstallsTheVoiceWithProgressEventsAndCatalogLog) {
  auto answer = download_starter_voice(&events_, voice("aria", {{"net_g", "slow=60&chunk=16384"}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, voice_dir("aria").string());
  expect_installed_as_served();

  const auto events = events_.events();
  uint64_t done = 0;
  size_t at = 0;
  for (const auto& f : served_) {
    // Takes the run of events that belongs to this file. The cursor never goes back, so events of
    // two files that were interleaved would leave some unread and fail the final comparison of at
    // with the event count.
    std::vector<test::TimedEventSink::Event> mine;
    while (at < events.size() && events[at].payload["currentFileKind"] == f.kind) mine.push_back(events[at++]);
    ASSERT_GE(mine.size(), 2u) << f.kind;
    for (const auto& e : mine) {
      EXPECT_EQ(e.name, "qm-voice-download-progress");
      // The first 17 characters are exactly {"voiceId":"aria". This pins the key order of the
      // payload: with alphabetically sorted keys the text would begin with bytesDownloaded.
      EXPECT_EQ(e.payload.dump().substr(0, 17), R"({"voiceId":"aria")");
      EXPECT_EQ(e.payload["bytesTotal"], total());
    }
    // Byte counts run on across files. The net_g events go from 0 to 307200, the index events from
    // 307200 to 409600 and the metadata events from 409600 to 409615.
    EXPECT_EQ(mine.front().payload["bytesDownloaded"], done) << f.kind;
    EXPECT_EQ(mine.back().payload["bytesDownloaded"], done + f.content.size()) << f.kind;
    // Leaves out the first and last event, whose byte counts are checked above. The last one must
    // be free to come less than 100 ms after its predecessor, because it reports the end of the
    // file whenever that happens.
    for (size_t k = 1; k + 1 < mine.size(); ++k) {
      const uint64_t bytes = mine[k].payload["bytesDownloaded"];
      EXPECT_GT(bytes, done);
      EXPECT_LE(bytes, done + f.content.size());
      EXPECT_GE(mine[k].at - mine[k - 1].at, std::chrono::milliseconds(100)) << f.kind << " event " << k;
    }
    if (f.kind == "net_g") {
      EXPECT_GE(mine.size(), 4u) << "a slow body streams progress";
    }
    done += f.content.size();
  }
  EXPECT_EQ(at, events.size());

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u + 3u * 3u);
  EXPECT_EQ(lines.front(), "download_voice begin id=aria files=3");
  for (size_t i = 0; i < served_.size(); ++i) {
    const auto& f = served_[i];
    EXPECT_EQ(lines[1 + 3 * i], "  fetch kind=" + f.kind + " url=" + file(f, i == 0 ? "slow=60&chunk=16384" : "").url +
                                    " size=" + std::to_string(f.content.size()));
    EXPECT_TRUE(std::regex_match(lines[2 + 3 * i], std::regex(R"(    headers received in \d+ ms \(status 200\))")))
        << lines[2 + 3 * i];
    EXPECT_TRUE(std::regex_match(lines[3 + 3 * i], std::regex("  ok kind=" + f.kind + R"( in \d+ ms)")))
        << lines[3 + 3 * i];
  }
  EXPECT_EQ(lines.back(), "download_voice end id=aria OK");
  // Starter downloads carry no Authorization header, and their user agent differs from the one
  // premium downloads send.
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r["ua"], "quorvane/1.0.4");
    EXPECT_TRUE(r["auth"].is_null());
  }
}

// Runs the same download three times. The first installs, the second must find the files intact
// without a request, and the third must fetch just the one that was changed in between.
TEST_F(VoiceDownloadTest, IntactFilesAreSkippedAndDamagedOnesFetchedAgain) {
  ASSERT_TRUE(download_starter_voice(nullptr, voice()).has_value());
  ASSERT_EQ(server_.requests().size(), 3u);

  auto again = download_starter_voice(&events_, voice());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(server_.requests().size(), 3u) << "nothing fetched again";
  // A skipped file still reports itself, with a single event that already counts its full size:
  // 307200, then 409600, then 409615. A progress bar thus reaches the total even when nothing is
  // transferred.
  const auto events = events_.events();
  ASSERT_EQ(events.size(), 3u);
  uint64_t done = 0;
  for (size_t i = 0; i < 3; ++i) {
    done += served_[i].content.size();
    EXPECT_EQ(events[i].payload["currentFileKind"], served_[i].kind);
    EXPECT_EQ(events[i].payload["bytesDownloaded"], done);
  }
  // The log is appended to across runs, so the lines are counted from the end: the last is the end
  // line and the one before it belongs to metadata, the last file.
  const auto lines = log_lines();
  EXPECT_EQ(lines[lines.size() - 2], "  skip kind=metadata size=15 (on-disk hash matches)");

  // Same size, different bytes: fetched again and replaced.
  write_file(voice_dir("aria") / "index.faiss", test::pattern_bytes(100 * 1024, 9));
  ASSERT_TRUE(download_starter_voice(nullptr, voice()).has_value());
  EXPECT_EQ(server_.request_count("aria/index.faiss"), 2u);
  EXPECT_EQ(server_.request_count("aria/net_g.onnx"), 1u);
  expect_installed_as_served();
}

// Each failure is tried both with and without an installed net_g.onnx. The old file has the wrong
// digest, so it cannot be skipped, yet it must survive the failed attempt to replace it.
TEST_F(VoiceDownloadTest, ABadFileLeavesNoPartialAndTheOldFileAsItWas) {
  const auto& net_g = served_[0];
  std::string corrupted = net_g.content;
  // Inverts the first byte just as the server does for corrupt=1. The two must stay in step,
  // because the expected message contains the digest of the damaged body.
  corrupted[0] = static_cast<char>(corrupted[0] ^ 0xff);
  const std::string expect_sha = sha256_hex(net_g.content);
  struct Case {
    std::string query;
    std::string answer;
  };
  const Case cases[] = {
      {"corrupt=1",
       "integrity: net_g for voice 'aria' \u2014 expected sha256 " + expect_sha + ", got " + sha256_hex(corrupted)},
      {"short=1", "size mismatch: net_g for voice 'aria' \u2014 expected 307200 bytes, got 307199"},
      {"status=404", "network: HTTP status client error (404 Not Found)"},
      {"status=500", "network: HTTP status server error (500 Internal Server Error)"},
  };
  for (bool had_old_file : {false, true}) {
    for (const auto& c : cases) {
      // Gives each of the eight rounds a fresh voice folder. The log is not reset, so the check
      // further down reads its last line, which belongs to the round just run.
      fs::remove_all(voice_dir("aria"));
      if (had_old_file) write_file(voice_dir("aria") / "net_g.onnx", "an older model");
      auto answer = download_starter_voice(nullptr, voice("aria", {{"net_g", c.query}}));
      ASSERT_FALSE(answer.has_value()) << c.query;
      EXPECT_EQ(answer.error(), c.answer);
      EXPECT_FALSE(fs::exists(voice_dir("aria") / "net_g.partial")) << c.query;
      if (had_old_file) {
        EXPECT_EQ(read_file(voice_dir("aria") / "net_g.onnx"), "an older model") << c.query;
      } else {
        EXPECT_FALSE(fs::exists(voice_dir("aria") / "net_g.onnx")) << c.query;
      }
      EXPECT_FALSE(fs::exists(voice_dir("aria") / "index.faiss")) << "later files are not attempted";
      // A failed download ends its log with the ERR line and no end line follows. That line closes
      // with the same text the caller receives.
      const auto lines = log_lines();
      EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(  ERR kind=net_g after \d+ ms: .*)"))) << lines.back();
      EXPECT_TRUE(lines.back().ends_with(c.answer));
    }
  }
}

// The server is asked to add 64 MiB to a 307200-byte file. The count in the error shows how far
// the download read: it must lie above 307200 and at or below 372736, so reading the body to its
// end would fail the test.
TEST_F(VoiceDownloadTest, ABodyLongerThanTheCatalogSizeIsCutOffAtOnce) {
  const uint64_t size = served_[0].content.size();
  const uint64_t extra = 64ull << 20;
  auto answer = download_starter_voice(nullptr, voice("aria", {{"net_g", "extra=" + std::to_string(extra)}}));
  ASSERT_FALSE(answer.has_value());
  const std::regex shape("size mismatch: net_g for voice 'aria' \u2014 expected 307200 bytes, got (\\d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(answer.error(), m, shape)) << answer.error();
  const uint64_t got = std::stoull(m[1]);
  EXPECT_GT(got, size);
  EXPECT_LE(got, size + 64 * 1024) << "stopped at the first chunk past the size";
  EXPECT_FALSE(fs::exists(voice_dir("aria") / "net_g.partial"));
  EXPECT_FALSE(fs::exists(voice_dir("aria") / "net_g.onnx"));
}

// Both entry points must refuse the id before the first request, event or log line.
TEST_F(VoiceDownloadTest, InvalidVoiceIdsAreRefusedBeforeAnythingIsWritten) {
  // The id with a NUL in it needs an explicit length of 8. Built from a plain literal it would
  // stop at the NUL and become "ok", which is a valid name.
  const std::string ids[] = {
      "",       ".",       "..",      "a/b",      "../evil", "a\\b", "c:",       std::string("ok\0/../x", 8),
      "...",    "a ",      "a.",      "CON",      "con.txt", "LPT1", ".staging", ".STAGING",
      "a\033b", "tab\tid", "del\x7f", "a*b",      "a?b",     "a|b",  "a<b",      "a>b",
      "a\"b",   "CONIN$",  "conout$", "VOICEM~1", "ab~2.txt"};
  for (const auto& id : ids) {
    auto answer = download_starter_voice(&events_, voice(id));
    ASSERT_FALSE(answer.has_value()) << id;
    EXPECT_TRUE(answer.error().starts_with("io: invalid voice id ")) << answer.error();
    auto premium = download_premium_voice(&events_, "tok", premium_voice(id, voice(id).files));
    ASSERT_FALSE(premium.has_value());
    EXPECT_TRUE(premium.error().starts_with("io: invalid voice id ")) << premium.error();
  }
  // The voices folder itself does exist by now, since fs::is_empty throws for a missing path. What
  // must not exist is anything inside it, the staging folder included.
  EXPECT_TRUE(fs::is_empty(data_dir() / "voicemods"));
  EXPECT_FALSE(fs::exists(data_dir() / "velmorra.log"));
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "x"));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(server_.requests().empty());
}

// Links planted in the data folder where the download writes: the partial
// file of an earlier version's layout and the catalog log. Nothing is ever
// written through them, whether the download fails its digest or succeeds.
TEST_F(VoiceDownloadTest, PlantedLinksAreNeverWrittenThrough) {
  const fs::path outside = dir_.path() / "outside";
  write_file(outside / "model", "precious model");
  write_file(outside / "log", "precious log");
  fs::create_directories(voice_dir("aria"));
  fs::create_symlink(outside / "model", voice_dir("aria") / "net_g.partial");
  fs::create_symlink(outside / "log", data_dir() / "velmorra.log");

  auto corrupt = download_starter_voice(nullptr, voice("aria", {{"net_g", "corrupt=1"}}));
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_TRUE(corrupt.error().starts_with("integrity: net_g for voice 'aria'")) << corrupt.error();
  // The corrupt attempt leaves the planted partial link harmless, and the good one must then
  // install normally. fs::exists follows links and outside/model is still there, so the helper's
  // check for net_g.partial also proves that the link itself is gone.
  ASSERT_TRUE(download_starter_voice(nullptr, voice()).has_value());
  expect_installed_as_served();
  EXPECT_EQ(read_file(outside / "model"), "precious model");
  EXPECT_EQ(read_file(outside / "log"), "precious log");
  EXPECT_TRUE(fs::is_symlink(data_dir() / "velmorra.log")) << "a link where the log belongs is left alone";

  // A link where a partial file of the staged copy belongs is refused.
  ASSERT_FALSE(download_starter_voice(nullptr, voice("beth", {{"index", "status=500"}})).has_value());
  const fs::path planted = data_dir() / "voicemods" / ".staging" / "beth" / "index.partial";
  ASSERT_TRUE(fs::is_directory(planted.parent_path())) << "the failed attempt keeps its staged copy";
  fs::create_symlink(outside / "model", planted);
  auto refused = download_starter_voice(nullptr, voice("beth"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "io: refusing to write through the symbolic link " + planted.string());
  EXPECT_EQ(read_file(outside / "model"), "precious model");
  EXPECT_FALSE(fs::exists(voice_dir("beth")));
}

// Covers the order of the checks as well as the header: a missing token is refused before the data
// folder is even created, unlike an invalid voice id, which is refused after it.
TEST_F(VoiceDownloadTest, PremiumDownloadsSendTheTokenAndWriteNoLog) {
  const CatalogVoice starter = voice();
  const PremiumCatalogVoice premium = premium_voice("aria", starter.files);

  auto refused = download_premium_voice(&events_, "", premium);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "missing bearer token; sign in required");
  EXPECT_FALSE(fs::exists(data_dir()));

  // The token goes out exactly as given. Its leading space is kept, which is why the expected
  // header has two spaces after Bearer.
  auto answer = download_premium_voice(&events_, " t0k", premium);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  expect_installed_as_served();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["ua"], "velmorra/1.0.4");
    EXPECT_EQ(r["auth"], "Bearer  t0k");
  }
  EXPECT_FALSE(fs::exists(data_dir() / "velmorra.log"));

  // The loopback URLs above did receive the token over the test server, so the refusal here is
  // about a plain http address elsewhere. The new id matters too: the installed aria files could
  // be accepted without any request.
  PremiumCatalogVoice elsewhere = premium;
  elsewhere.id = "beth";
  elsewhere.files[0].url = "http://192.0.2.1/beth/net_g.onnx";
  auto plain_http = download_premium_voice(&events_, "Zq9", elsewhere);
  ASSERT_FALSE(plain_http.has_value());
  EXPECT_EQ(plain_http.error(), "network: a bearer token is sent only to https addresses");
}

// Two threads start the same download at once. One request per file proves that the second waited
// for the first and then found the files intact; if they overlapped, at least one file would
// probably be fetched twice.
TEST_F(VoiceDownloadTest, ConcurrentDownloadsOfOneVoiceRunOneAfterTheOther) {
  const CatalogVoice v = voice("aria", {{"net_g", "slow=20&chunk=32768"}});
  // A default std::expected holds a value, here an empty string. The results may be read only
  // after both joins, which also keep v and the two results alive for as long as the threads use
  // them.
  std::expected<std::string, std::string> first, second;
  std::thread a([&] { first = download_starter_voice(&events_, v); });
  std::thread b([&] { second = download_starter_voice(&events_, v); });
  a.join();
  b.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  for (const auto& f : served_) EXPECT_EQ(server_.request_count("aria/" + f.name), 1u) << f.name;
  expect_installed_as_served();
}

// A server error on index comes after net_g has been fetched and verified. The count of one for
// net_g covers both attempts, so the second must have taken it from the staging folder.
TEST_F(VoiceDownloadTest, AFailureOnTheSecondFileKeepsTheFirstForTheNextAttempt) {
  auto failed = download_starter_voice(nullptr, voice("aria", {{"index", "status=500"}}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(voice_dir("aria"))) << "nothing is installed before every file is in";
  ASSERT_TRUE(download_starter_voice(nullptr, voice()).has_value());
  EXPECT_EQ(server_.request_count("aria/net_g.onnx"), 1u);
  expect_installed_as_served();
}

// Gathers three edge cases of the catalog data: unfamiliar kinds, the spelling of the digest, and
// a voice without files.
TEST_F(VoiceDownloadTest, KindsDigestCaseAndEmptyVoices) {
  const auto& meta = served_[2];
  std::string upper = sha256_hex(meta.content);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  CatalogVoice v{"odd", "N", "D", "C", "t", {}, std::nullopt, std::nullopt};
  // Kinds are matched with their case, so NET_G counts as unknown just like other. Both files are
  // stored as unknown.bin, and the second overwrites the first. Its digest is in capitals and is
  // still accepted.
  v.files.push_back(
      {"NET_G", server_.url("aria/index.faiss"), served_[1].content.size(), sha256_hex(served_[1].content)});
  v.files.push_back({"other", server_.url("aria/metadata.json"), meta.content.size(), upper});
  auto answer = download_starter_voice(nullptr, v);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(read_file(voice_dir("odd") / "unknown.bin") == meta.content) << "the later file replaces the earlier";
  EXPECT_FALSE(fs::exists(voice_dir("odd") / "net_g.onnx"));

  CatalogVoice blanks{"blanks", "N", "D", "C", "t", {}, std::nullopt, std::nullopt};
  // Blanks around a digest are not trimmed, so it can match no content. The file is fetched and
  // refused on each attempt, which makes three requests for metadata.json: one for odd and two
  // here.
  blanks.files.push_back(
      {"metadata", server_.url("aria/metadata.json"), meta.content.size(), " " + sha256_hex(meta.content) + " "});
  for (int i = 0; i < 2; ++i) {
    auto never = download_starter_voice(nullptr, blanks);
    ASSERT_FALSE(never.has_value());
    EXPECT_TRUE(never.error().starts_with("integrity: metadata for voice 'blanks'")) << never.error();
  }
  EXPECT_EQ(server_.request_count("aria/metadata.json"), 3u);

  // No files is a success, not an error: the folder is created and the log gets its begin and end
  // lines, but there is nothing to report progress on.
  CatalogVoice empty{"empty", "N", "D", "C", "t", {}, std::nullopt, std::nullopt};
  events_.clear();
  ASSERT_TRUE(download_starter_voice(&events_, empty).has_value());
  EXPECT_TRUE(fs::is_directory(voice_dir("empty")));
  EXPECT_TRUE(events_.events().empty());
  const auto lines = log_lines();
  EXPECT_EQ(lines[lines.size() - 2], "download_voice begin id=empty files=0");
  EXPECT_EQ(lines.back(), "download_voice end id=empty OK");
}

// Uses download_voice directly to set a short total time-out. Unlike the refused bodies above, a
// body cut short by time leaves its partial file in the staging folder.
TEST_F(VoiceDownloadTest, AStalledBodyTimesOutAndKeepsItsPartialFile) {
  DownloadRequest request;
  request.voicemods_dir = data_dir() / "voicemods";
  request.voice_id = "aria";
  request.files = {file(served_[0], "stall=body")};
  request.user_agent = kStarterUserAgent;
  request.total_timeout = std::chrono::milliseconds(1500);
  auto result = download_voice(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "network: error reading response body: operation timed out");
  EXPECT_TRUE(fs::exists(data_dir() / "voicemods" / ".staging" / "aria" / "net_g.partial"));
  EXPECT_FALSE(fs::exists(voice_dir("aria") / "net_g.onnx"));
}

// A host that goes quiet, before its head or in the body, ends the download
// at the no-data limit with a clear error, long before the total time-out.
TEST_F(VoiceDownloadTest, ASilentHostFailsTheDownloadAtTheNoDataLimit) {
  struct Case {
    std::string query;
    std::string answer;
  };
  const Case cases[] = {
      {"stall=head", "network: error sending request: no data received for 1.5 s"},
      {"stall=body", "network: error reading response body: no data received for 1.5 s"},
  };
  for (const auto& c : cases) {
    DownloadRequest request;
    request.voicemods_dir = data_dir() / "voicemods";
    request.voice_id = "aria";
    // The second file would download normally, so a request count of zero for it shows that the
    // failure of the first ended the whole run.
    request.files = {file(served_[0], c.query), file(served_[1])};
    request.user_agent = kStarterUserAgent;
    request.log_dir = data_dir();
    request.total_timeout = std::chrono::seconds(60);  // a guard only
    request.stall_timeout = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    auto result = download_voice(request);
    ASSERT_FALSE(result.has_value()) << c.query;
    EXPECT_EQ(result.error().display(), c.answer);
    // Half of the 60 s guard. A run that ended through the total time-out could not pass this, and
    // a slow machine still has ample room beyond the 1.5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.query;
    const auto lines = log_lines();
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(  ERR kind=net_g after \d+ ms: .*)"))) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(c.answer)) << lines.back();
    EXPECT_EQ(server_.request_count("aria/index.faiss"), 0u) << "later files are not attempted";
    EXPECT_FALSE(fs::exists(voice_dir("aria")));
  }
}

// The catalog log is capped: at its limit it becomes velmorra.log.1 and a new
// log starts, so downloads never fill the disk with it.
TEST_F(VoiceDownloadTest, TheCatalogLogRotatesAtItsCap) {
  const std::string earlier = "[1] catalog: an earlier line\n";
  {
    // Fills the log with whole 29-byte lines until one more would pass the cap, so fewer than 29
    // bytes remain free. The begin line has 36 characters even without its stamp, so the very
    // first line of the download must cause the rotation.
    std::string full;
    while (full.size() + earlier.size() <= kCatalogLogMaxBytes) full += earlier;
    write_file(data_dir() / "velmorra.log", full);
  }
  const std::string before = read_file(data_dir() / "velmorra.log");
  ASSERT_TRUE(download_starter_voice(nullptr, voice()).has_value());
  EXPECT_TRUE(read_file(data_dir() / "velmorra.log.1") == before) << "the full log is kept whole as the older one";
  // The begin line stands first in the new log, so no line of this download went into the old
  // file. The size check confirms that the old text was not copied over.
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "download_voice begin id=aria files=3");
  EXPECT_EQ(lines.back(), "download_voice end id=aria OK");
  EXPECT_LT(fs::file_size(data_dir() / "velmorra.log"), 4096u);
}

// Windows keeps "aria" and "ARIA" in one folder: a voice whose id differs
// from an installed one only in letter case is refused, and nothing is made.
TEST_F(VoiceDownloadTest, AnIdThatDiffersFromAnInstalledOneOnlyInCaseIsRefused) {
  ASSERT_TRUE(download_starter_voice(nullptr, voice("aria")).has_value());
  // The accented name makes the comparison cover letters outside ASCII: a check that folds just A
  // to Z would let the third case through.
  write_file(voice_dir("\u00e9t\u00e9") / "net_g.onnx", "a voice put there by hand");
  const auto requests = server_.requests().size();
  const auto log_before = read_file(data_dir() / "velmorra.log");
  struct Case {
    std::string id, installed;
  };
  for (const auto& c : {Case{"ARIA", "aria"}, Case{"Aria", "aria"}, Case{"\u00c9T\u00c9", "\u00e9t\u00e9"}}) {
    const std::string text = "io: invalid voice id \"" + c.id +
                             "\": must be a plain folder name (it differs only in letter case from the installed "
                             "voice \"" +
                             c.installed + "\", which Windows keeps in the same folder)";
    auto starter = download_starter_voice(&events_, voice(c.id));
    ASSERT_FALSE(starter.has_value()) << c.id;
    EXPECT_EQ(starter.error(), text);
    auto premium = download_premium_voice(&events_, "tok", premium_voice(c.id, voice(c.id).files));
    ASSERT_FALSE(premium.has_value()) << c.id;
    EXPECT_EQ(premium.error(), text);
    EXPECT_FALSE(fs::exists(voice_dir(c.id))) << c.id;
  }
  // Lists the real folder names and demands the exact set. Besides a second spelling of a voice,
  // this would catch a staging folder left behind by the first download or by a refused one.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir() / "voicemods")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"aria", "\u00e9t\u00e9"}));
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(read_file(data_dir() / "velmorra.log"), log_before) << "a refused id logs nothing";

  // The installed voice itself downloads again as before.
  ASSERT_TRUE(download_starter_voice(nullptr, voice("aria")).has_value());
  expect_installed_as_served();
}

// The two sizes are 15 and the 64-bit maximum less 3. A plain sum would wrap round to 11, while
// the total must stay at the maximum. The 404 ends the run, so no body of that size is ever needed
// and the digest 00 is not compared.
TEST_F(VoiceDownloadTest, SizeSumsSaturate) {
  CatalogVoice v{"huge", "N", "D", "C", "t", {}, std::nullopt, std::nullopt};
  v.files.push_back(file(served_[2]));
  v.files.push_back({"net_g", server_.url("nope?status=404"), std::numeric_limits<uint64_t>::max() - 3, "00"});
  auto answer = download_starter_voice(&events_, v);
  ASSERT_FALSE(answer.has_value());
  const auto events = events_.events();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.payload["bytesTotal"], std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace quorvane::catalog
