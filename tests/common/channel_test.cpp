/*
 * Checks how a channel ends from either side, for the receiver and for a sender.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane {
namespace {

TEST(Channel, EndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  auto tx2 = tx;
  std::thread t([tx = std::move(tx)]() { tx.send(1); });
  t.join();
  EXPECT_EQ(rx.recv(), 1);
  // The thread's sender went with its lambda, so tx2 is the last one left.
  tx2.reset();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto pair = make_channel<int>();
  Sender<int> tx = pair.sender;
  {
    auto rx = std::move(pair.receiver);
  }
  EXPECT_FALSE(tx.send(3));
}

}  // namespace
}  // namespace quorvane
