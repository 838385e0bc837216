/*
 * Downloads the files of one voice into a staging folder and commits that folder once each file is
 * there. The command functions at the end build a request; `download_voice` checks the id, takes
 * the lock for its folder and stages; `Download` then works through the files one at a time. A
 * file already in place is skipped, and another is streamed to a partial file, checked for size
 * and digest, and renamed. The first failure ends the run before the commit. Progress events and
 * log lines are side channels whose failures do not stop it.
 */
#include "catalog/voice_download.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <limits>

#include "catalog/catalog_fetch.hpp"
#include "catalog/download_locks.hpp"
#include "catalog/voice_files.hpp"
#include "catalog/voice_folders.hpp"
#include "catalog/voice_install.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/files/new_file.hpp"
#include "platform/files/portable_name.hpp"
#include "platform/net/http_client.hpp"
#include "platform/net/sha256.hpp"
#include "platform/paths/app_paths.hpp"

namespace quorvane::catalog {
namespace fs = std::filesystem;
using platform::net::Flow;
using platform::net::HttpClient;
using platform::net::HttpError;
using Steady = std::chrono::steady_clock;

namespace {

// Caps at the largest uint64_t instead of wrapping, because the sizes come from the catalog and
// may have any value. The test subtracts first: for 18446744073709551610 and 10, the limit minus
// 10 is the smaller, so the result is the maximum, 18446744073709551615.
uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t whole_ms_since(Steady::time_point start) {
  const auto elapsed = Steady::now() - start;
  return elapsed.count() < 0
             ? 0
             : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Hex digests may be written in either case. The length test comes first and spares the two
// lowered copies when the texts cannot match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

// The skip test: the target is there with the catalog's size and digest.
// Any failure on the way means "absent".
bool already_in_place(const fs::path& target, const CatalogVoiceFile& file) {
  auto length = file_length(target);
  if (!length || *length != file.size) return false;
  auto digest = platform::net::sha256_file_hex(target);
  return digest && equal_ignoring_ascii_case(*digest, file.sha256);
}

// Runs the files of one request in order. It keeps a reference to the request, which must outlive
// it. `total_` is fixed in the constructor, while `done_` grows by a file's catalog size when that
// file is finished or skipped, so progress counts over the whole voice: with files of 100 and 50
// bytes, the second one reports 100 to 150 out of 150.
class Download {
 public:
  Download(const DownloadRequest& request, fs::path folder, HttpClient client)
      : request_(request), folder_(std::move(folder)), client_(std::move(client)) {
    for (const auto& f : request_.files) total_ = add_saturating(total_, f.size);
  }

  std::expected<void, CatalogError> run() {
    for (const auto& file : request_.files) {
      const FileNames names = file_names_for_kind(file.kind);
      const fs::path target = folder_ / names.target;
      if (already_in_place(target, file)) {
        done_ = add_saturating(done_, file.size);
        log(fmt::format("  skip kind={} size={} (on-disk hash matches)", safe_quote(file.kind), file.size));
        emit(file.kind, done_);
        continue;
      }
      const Steady::time_point started = Steady::now();
      log(fmt::format("  fetch kind={} url={} size={}", safe_quote(file.kind),
                      safe_quote(file.url, kQuotedMessageLimit), file.size));
      auto fetched = fetch(file, target, folder_ / names.partial);
      if (!fetched) {
        log(fmt::format("  ERR kind={} after {} ms: {}", safe_quote(file.kind), whole_ms_since(started),
                        fetched.error().display()));
        return fetched;
      }
      // Reports the finished file in full, since the throttle in `fetch` may have held back its
      // last chunks. `done_` is raised only afterwards, so the sum is made here.
      emit(file.kind, add_saturating(done_, file.size));
      log(fmt::format("  ok kind={} in {} ms", safe_quote(file.kind), whole_ms_since(started)));
      done_ = add_saturating(done_, file.size);
    }
    return {};
  }

 private:
  void log(std::string_view line) const { append_catalog_log(request_.log_dir, line); }
  void emit(const std::string& kind, uint64_t downloaded) const {
    emit_download_progress(request_.events, request_.voice_id, kind, downloaded, total_);
  }

  // Streams one file through the handlers below, then checks what arrived. The handlers answer
  // only with a Flow value, so an error of their own waits in `failure`, and an oversized body in
  // `overrun`, until `get` has returned.
  std::expected<void, CatalogError> fetch(const CatalogVoiceFile& file, const fs::path& target,
                                          const fs::path& partial_path) {
    PartialFile partial;
    std::optional<CatalogError> failure;
    uint64_t received = 0;
    Steady::time_point last_event;
    bool overrun = false;

    const Steady::time_point requested = Steady::now();
    platform::net::HttpHandlers handlers;
    handlers.on_head = [&](long status) {
      log(fmt::format("    headers received in {} ms (status {})", whole_ms_since(requested), status));
      // Tested before the partial file is created, so that an error page neither leaves a file nor
      // gets written as content.
      if (status >= 400 && status <= 599) {
        failure = CatalogError::network(HttpError::from_status(status));
        return Flow::Stop;
      }
      if (auto created = partial.create(partial_path); !created) {
        failure = CatalogError::io(created.error());
        return Flow::Stop;
      }
      emit(file.kind, done_);
      last_event = Steady::now();
      return Flow::Continue;
    };
    // `received` stays at or below `file.size` while chunks are accepted, so subtracting it cannot
    // wrap, whereas adding the chunk first could. With 90 of 100 bytes received, a chunk of 20
    // exceeds the 10 left: nothing of it is written, and 110 is reported as the size.
    handlers.on_body = [&](std::span<const char> chunk) {
      // More than the catalog's size: stop now rather than fill the disk.
      if (chunk.size() > file.size - received) {
        received = add_saturating(received, chunk.size());
        overrun = true;
        return Flow::Stop;
      }
      if (auto written = partial.write_all(chunk); !written) {
        failure = CatalogError::io(written.error());
        return Flow::Stop;
      }
      received += chunk.size();
      // Spaces events at least 100 ms apart, since the cast drops fractions and 99 does not pass.
      // `run` sends the closing one.
      if (std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - last_event).count() > 99) {
        emit(file.kind, add_saturating(done_, received));
        last_event = Steady::now();
      }
      return Flow::Continue;
    };

    platform::net::HttpRequest http_request{file.url, request_.bearer_token};
    auto outcome = client_.get(http_request, handlers);
    if (!outcome) {
      if (outcome.error().kind != HttpError::Kind::Body) {  // the request never got an answer
        log(fmt::format("    send() failed after {} ms: {}", whole_ms_since(requested), outcome.error().text));
      }
      return std::unexpected(CatalogError::network(outcome.error()));
    }
    if (failure) return std::unexpected(*failure);

    const auto discard = [&](CatalogError error) -> std::expected<void, CatalogError> {
      partial.close();
      ::unlink(partial_path.c_str());  // our new file; a failure to remove is ignored
      return std::unexpected(std::move(error));
    };
    // Catches short bodies as well as long ones, and comes before the sync and the digest so that
    // neither is spent on a file of the wrong length.
    if (overrun || received != file.size) {
      return discard(CatalogError{CatalogError::SizeMismatch{file.kind, request_.voice_id, file.size, received}});
    }
    if (auto synced = partial.sync(); !synced) return std::unexpected(CatalogError::io(synced.error()));
    // The digest is taken over the bytes that will be moved into place, read
    // back from the synced file, not over what the network handed us.
    auto digest = partial.digest_hex();
    if (!digest) return std::unexpected(CatalogError::io(digest.error()));
    if (!equal_ignoring_ascii_case(*digest, file.sha256)) {
      return discard(CatalogError{CatalogError::Integrity{file.kind, request_.voice_id, file.sha256, *digest}});
    }
    partial.close();
    // The rename is the last step, so the target name is not given to bytes that failed the size
    // or digest test.
    if (auto moved = platform::rename_durably(partial_path, target); !moved) {
      return std::unexpected(CatalogError::io(moved.error().text));
    }
    return {};
  }

  const DownloadRequest& request_;
  fs::path folder_;
  HttpClient client_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
};

}  // namespace

// The kind comes from the catalog and is only compared, not built into the name; one that is not
// listed gets the `unknown` pair.
FileNames file_names_for_kind(std::string_view kind) {
  if (kind == "net_g") return {"net_g.onnx", "net_g.partial"};
  if (kind == "index") return {"index.faiss", "index.partial"};
  if (kind == "metadata") return {"metadata.json", "metadata.partial"};
  return {"unknown.bin", "unknown.partial"};
}

// Byte counts cover the whole voice, although the kind names the current file. A null sink means
// nobody listens and is no error.
void emit_download_progress(EventSink* events, const std::string& voice_id, const std::string& kind,
                            uint64_t bytes_downloaded, uint64_t bytes_total) {
  if (events == nullptr) return;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["voiceId"] = voice_id;
  payload["currentFileKind"] = kind;
  payload["bytesDownloaded"] = bytes_downloaded;
  payload["bytesTotal"] = bytes_total;
  try {
    events->emit(kDownloadProgressEvent, payload);
  } catch (...) {
    // A page that cannot be told does not stop the download.
  }
}

// Best effort: without a folder, or when it cannot be created, the line is dropped and the caller
// carries on.
void append_catalog_log(const std::optional<fs::path>& log_dir, std::string_view line) {
  if (!log_dir) return;
  std::error_code ec;
  fs::create_directories(*log_dir, ec);
  if (ec) return;
  // One write per line so that lines of parallel downloads stay whole; a
  // line feed or other control character from outside stays inside its line;
  // a link in the log's place is refused and the line dropped.
  (void)platform::append_to_log(
      *log_dir / kCatalogLogName,
      fmt::format("[{}] catalog: {}\n", unix_time_ms(), safe_quote(line, kQuotedMessageLimit)), kCatalogLogMaxBytes);
}

std::expected<fs::path, CatalogError> download_voice(const DownloadRequest& request) {
  if (!is_plain_folder_name(request.voice_id)) {
    return std::unexpected(CatalogError::io(invalid_voice_id_text(request.voice_id)));
  }
  fs::path folder = request.voicemods_dir / request.voice_id;
  open_voice_library(request.voicemods_dir);
  // Ids that differ only in letter case share one lock, so that of two such
  // downloads the second finds the first one's folder.
  VoiceFolderLock lock((request.voicemods_dir / platform::name_case_key(request.voice_id)).native());
  // Asked under the lock, so that a variant whose download has just finished is seen. Asked
  // earlier, two such downloads could both find nothing and go on.
  if (auto installed = case_variant_in(request.voicemods_dir, request.voice_id)) {
    return std::unexpected(CatalogError::io(case_variant_text(request.voice_id, *installed)));
  }

  append_catalog_log(request.log_dir, fmt::format("download_voice begin id={} files={}", safe_quote(request.voice_id),
                                                  request.files.size()));
  std::error_code ec;
  fs::create_directories(request.voicemods_dir, ec);
  if (ec) return std::unexpected(CatalogError::io(ec.message()));
  // Declared after `lock`, so `staged` is destroyed first, while the lock is still held.
  auto staged = StagedVoice::begin(request.voicemods_dir, request.voice_id);
  if (!staged) return std::unexpected(CatalogError::io(staged.error()));

  platform::net::HttpClientConfig config;
  config.user_agent = request.user_agent;
  config.connect_timeout = request.connect_timeout;
  config.total_timeout = request.total_timeout;
  config.stall_timeout = request.stall_timeout;
  config.ca_file = request.ca_file;
  auto client = HttpClient::create(std::move(config));
  if (!client) return std::unexpected(CatalogError::network(client.error()));

  // Files go to the staged folder, not to `folder`, which is only the path returned after the
  // commit.
  Download download(request, staged->folder(), std::move(*client));
  if (auto result = download.run(); !result) return std::unexpected(result.error());
  if (auto installed = staged->commit(); !installed) {
    const CatalogError error = CatalogError::io(installed.error());
    append_catalog_log(request.log_dir, fmt::format("  ERR install: {}", error.display()));
    return std::unexpected(error);
  }
  append_catalog_log(request.log_dir, fmt::format("download_voice end id={} OK", safe_quote(request.voice_id)));
  return folder;
}

namespace {

// The command side shared by both catalogs: resolve the voices folder, run
// the download, answer the folder's path or the page's error text.
template <typename Voice>
std::expected<std::string, std::string> download_command(EventSink* events, const Voice& voice, const char* user_agent,
                                                         std::optional<std::string> bearer_token,
                                                         std::optional<fs::path> log_dir) {
  auto dir = voicemods_dir();
  if (!dir) return std::unexpected(dir.error());
  DownloadRequest request;
  request.events = events;
  request.voicemods_dir = *dir;
  request.voice_id = voice.id;
  request.files = voice.files;
  request.user_agent = user_agent;
  request.bearer_token = std::move(bearer_token);
  request.log_dir = std::move(log_dir);
  auto folder = download_voice(request);
  if (!folder) return std::unexpected(folder.error().display());
  return path_text(*folder);
}

}  // namespace

// Logs go to the app's data folder when there is one; failing to find it turns logging off but not
// the download.
std::expected<std::string, std::string> download_starter_voice(EventSink* events, const CatalogVoice& voice) {
  std::optional<fs::path> log_dir;
  if (auto data = platform::app_local_data_dir()) log_dir = *data;
  return download_command(events, voice, kStarterUserAgent, std::nullopt, std::move(log_dir));
}

std::expected<std::string, std::string> download_premium_voice(EventSink* events, const std::string& bearer_token,
                                                               const PremiumCatalogVoice& voice) {
  if (bearer_token.empty()) return std::unexpected(std::string("missing bearer token; sign in required"));
  // No log folder is passed, so `append_catalog_log` drops each line of a premium download.
  return download_command(events, voice, kPremiumUserAgent, bearer_token, std::nullopt);
}

}  // namespace quorvane::catalog
