// The voice library's road through the router, against the loopback HTTP
// server: fetch the catalog, hand one voice record back to the download (with
// its progress events through the application's sink), list, register, run,
// offer it as a studio target, remove.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "loopback_http_server.hpp"
#include "platform/net/sha256.hpp"
#include "router_fixture.hpp"

namespace quorvane::app::testing {
namespace {

using nlohmann::ordered_json;

// Hashes the string in one update, so the digest put into the catalog comes from the very bytes
// that are written below the server's root.
std::string sha256_hex(const std::string& content) {
  platform::net::Sha256 sha;
  sha.update(std::string_view(content));
  return sha.finish_hex();
}

// Creates the parent folders first, because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the file is complete when this returns.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

using RouterLibraryTest = RouterFixture;

// The steps build on one another: the record comes from the fetched catalog, registering needs the
// downloaded voice, and removal undoes both. The ASSERTs stop the test where a later step would
// have nothing to work on.
TEST_F(RouterLibraryTest, FetchDownloadRegisterAndRemoveAVoice) {
  const auto root = data_dir_ / "www";
  const std::string model(70000, 'm'), index(3000, 'i'), metadata = R"({"name":"Alto"})";
  write_file(root / "alto/net_g.onnx", model);
  write_file(root / "alto/index.faiss", index);
  write_file(root / "alto/metadata.json", metadata);
  test::LoopbackHttpServer server(root);

  ordered_json catalog = {{"version", 1}, {"updatedAt", "2026-12-01"}, {"voices", ordered_json::array()}};
  ordered_json files = ordered_json::array();
  // Carries pointers to the contents, so the 70000-byte model is not copied; the strings outlive
  // the loop.
  for (const auto& [kind, name, content] :
       {std::tuple{"net_g", "net_g.onnx", &model}, std::tuple{"index", "index.faiss", &index},
        std::tuple{"metadata", "metadata.json", &metadata}}) {
    files.push_back({{"kind", kind},
                     {"url", server.url(std::string("alto/") + name)},
                     {"size", content->size()},
                     {"sha256", sha256_hex(*content)}});
  }
  catalog["voices"].push_back({{"id", "alto"},
                               {"name", "Alto"},
                               {"description", "d"},
                               {"category", "c"},
                               {"tier", "starter"},
                               {"files", files}});
  // Written after the server has started, since the file URLs inside contain its address.
  write_file(root / "catalog.json", catalog.dump());
  ::setenv("VELMORRA_CATALOG_URL", server.url("catalog.json").c_str(), 1);

  auto fetched = router_->invoke("fetch_voice_catalog");
  ::unsetenv("VELMORRA_CATALOG_URL");
  // Checked after the variable is unset: a failing ASSERT returns from the test and would
  // otherwise leave the variable set for later ones.
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  ASSERT_EQ((*fetched)["voices"].size(), 1u);

  // The record goes back as the page received it.
  const ordered_json args = {{"voice", (*fetched)["voices"][0]}};
  auto folder = router_->invoke("download_starter_voice", args.dump());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->get<std::string>(), (data_dir_ / "com.quorvane.desktop/voicemods/alto").string());
  const auto events = events_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "qm-voice-download-progress");
  // The last event must report the sum over the three files: 70000 + 3000 + 15 = 73015 bytes, not
  // the size of the last file alone.
  EXPECT_EQ(events.back().second["bytesDownloaded"], model.size() + index.size() + metadata.size());

  // Asked before registration: the download alone puts the voice on the installed list.
  EXPECT_EQ(call("list_installed_starter_voices"), R"(ok ["alto"])");
  EXPECT_EQ(call("register_local_voicemod_cmd",
                 R"({"voiceModId":"alto","pitchSemitones":2,"indexRate":0.5,"outputVolumeDb":-3})"),
            "ok null");
  const std::string runnable = call("get_runnable_voice_mod_ids");
  // The quotes belong to the search, so a longer id such as `alto2` would not match.
  EXPECT_NE(runnable.find("\"alto\""), std::string::npos) << runnable;
  const std::string targets = call("studio_list_target_voices");
  EXPECT_NE(targets.find("\"id\":\"alto\""), std::string::npos) << targets;

  EXPECT_EQ(call("remove_voicemod_cmd", R"({"voiceModId":"alto"})"), "ok null");
  EXPECT_EQ(call("list_installed_starter_voices"), "ok []");
  EXPECT_EQ(call("get_runnable_voice_mod_ids").find("\"alto\""), std::string::npos);

  // A record the reader refuses never reaches the network.
  const size_t requests = server.requests().size();
  // The count was taken just before, so it covers this call alone. `id` is present, which makes
  // `name` the first field found missing.
  EXPECT_EQ(call("download_starter_voice", R"({"voice":{"id":"alto"}})"),
            "err invalid args `voice` for command `download_starter_voice`: missing field `name`");
  EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
}  // namespace quorvane::app::testing
