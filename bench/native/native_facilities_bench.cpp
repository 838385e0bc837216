// Protect and unprotect of a sign-in-record-sized text (key cached, as in the
// running application), and minisign verification of an update package in
// its prehashed and legacy forms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/secret_store/key_codec.hpp"
#include "platform/secret_store/record_protector.hpp"
#include "platform/updater/minisign.hpp"

namespace {

using namespace quorvane::platform;

// The size is a lower limit, since the filler grows ten characters at a time and the closing quote
// and brace come on top. For 2048, the 16-character opening and 204 fillers make 2056, and the
// result is 2058 bytes.
std::string record_of(size_t size) {
  std::string text = R"({"accessToken":")";
  while (text.size() < size) text += "abcdefghij";
  return text + R"("})";
}

void BM_Protect(benchmark::State& state) {
  RecordProtector protector(std::make_unique<MemoryKeyStore>(), nullptr);
  auto record = record_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(protector.protect(record));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Protect)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_Unprotect(benchmark::State& state) {
  RecordProtector protector(std::make_unique<MemoryKeyStore>(), nullptr);
  // Protected once before the loop and by the same protector that reads it back, so only unprotect
  // is timed.
  auto stored = protector.protect(record_of(static_cast<size_t>(state.range(0)))).value();
  for (auto _ : state) benchmark::DoNotOptimize(protector.unprotect(stored));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Unprotect)->Arg(2048)->Unit(benchmark::kMicrosecond);

// A minisign key pair and signature made here with OpenSSL, in the format the
// minisign program writes.
struct Signed {
  updater::MinisignPublicKey key;
  std::string signature;
};

// Ed25519 does its own hashing, so OpenSSL wants a null digest here and offers only the one-shot
// call, with no piecewise updates. The length goes in as the room available, 64 bytes, which is
// the fixed size of such a signature.
std::vector<uint8_t> ed25519_sign(EVP_PKEY* key, std::span<const uint8_t> message) {
  std::vector<uint8_t> signature(64);
  size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, signature.data(), &length, message.data(), message.size());
  EVP_MD_CTX_free(ctx);
  return signature;
}

// Makes a fresh key for each call, signs the data or its digest, then signs that signature
// together with the trusted comment. The public key is returned beside the text because nothing
// else could verify it once the private key is freed.
Signed sign(const std::vector<uint8_t>& data, bool prehashed) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  Signed out;
  size_t length = 32;
  EVP_PKEY_get_raw_public_key(key, out.key.key.data(), &length);
  // The same eight bytes go into the signature line below, which is how a signature names its key.
  out.key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};

  std::vector<uint8_t> message = data;
  if (prehashed) {
    // BLAKE2b-512 gives 64 bytes, so the buffer must have that size before the digest is written
    // into it.
    message.assign(64, 0);
    unsigned int digest_length = 0;
    EVP_Digest(data.data(), data.size(), message.data(), &digest_length, EVP_blake2b512(), nullptr);
  }
  auto signature = ed25519_sign(key, message);
  // Two algorithm letters, the 8-byte key id and the 64-byte signature: 74 bytes, or 100
  // characters in base64.
  std::vector<uint8_t> line;
  line.reserve(2 + out.key.key_id.size() + signature.size());
  line.push_back('E');
  // The case of the second letter tells the verifier which form was signed, so it must agree with
  // the hashing step above.
  line.push_back(static_cast<uint8_t>(prehashed ? 'D' : 'd'));
  line.insert(line.end(), out.key.key_id.begin(), out.key.key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());
  std::string comment = "timestamp:1";
  // The second signature covers the first one followed by the comment's text without its "trusted
  // comment: " label, here 64 + 11 = 75 bytes.
  std::vector<uint8_t> global_message = signature;
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  auto global = ed25519_sign(key, global_message);
  out.signature = "untrusted comment: bench\n" + base64_encode(line) + "\ntrusted comment: " + comment + "\n" +
                  base64_encode(global) + "\n";
  EVP_PKEY_free(key);
  return out;
}

void BM_VerifyPackage(benchmark::State& state) {
  // The first argument is in MiB: 64 << 20 is 67108864 bytes.
  std::vector<uint8_t> package(static_cast<size_t>(state.range(0)) << 20, 0x5a);
  bool prehashed = state.range(1) != 0;
  auto made = sign(package, prehashed);
  // Checked once up front, so that a rejected signature is reported instead of its failure path
  // being timed.
  if (!updater::verify_minisign(made.key, made.signature, package)) state.SkipWithError("signature did not verify");
  for (auto _ : state) benchmark::DoNotOptimize(updater::verify_minisign(made.key, made.signature, package));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(package.size()));
  state.SetLabel(prehashed ? "prehashed" : "legacy");
}
BENCHMARK(BM_VerifyPackage)->Args({64, 1})->Args({64, 0})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
