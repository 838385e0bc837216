#include "platform/net/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "loopback_http_server.hpp"

namespace quorvane::platform::net {
namespace {

TEST(Sha256, KnownDigestsAndIncrementalFeeding) {
  Sha256 sha;
  EXPECT_EQ(sha.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  sha.update(std::string_view("abc"));
  EXPECT_EQ(sha.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The same message fed in uneven pieces gives the same digest, and the
  // state starts over after finish_hex().
  const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (size_t piece : {1u, 3u, 7u, 56u}) {
    for (size_t at = 0; at < message.size(); at += piece) {
      sha.update(std::string_view(message).substr(at, piece));
    }
    EXPECT_EQ(sha.finish_hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << piece;
  }
}

TEST(Sha256, FileDigestReadsInPiecesAndReportsMissingFiles) {
  test::TempDir dir;
  const auto path = dir.path() / "big.bin";
  std::string content;
  for (int i = 0; i < 200'000; ++i) content.push_back(static_cast<char>(i * 31 + 7));
  std::ofstream(path, std::ios::binary) << content;

  Sha256 reference;
  reference.update(std::string_view(content));
  auto digest = sha256_file_hex(path);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, reference.finish_hex());

  EXPECT_FALSE(sha256_file_hex(dir.path() / "missing.bin").has_value());
}

// A fifo where a voice file belongs must not hold the digest waiting for a
// writer; should it wait anyway, the test opens the fifo's other end so that
// the failure shows instead of a hang.
TEST(Sha256, FileDigestRefusesAFifoAtOnce) {
  test::TempDir dir;
  const auto fifo = dir.path() / "net_g.onnx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto digest = std::async(std::launch::async, [&] { return sha256_file_hex(fifo); });
  if (digest.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the digest waited for a writer";
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_FALSE(digest.get().has_value());
}

}  // namespace
}  // namespace quorvane::platform::net
