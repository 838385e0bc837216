// A scriptable stand-in for the clip worker, speaking its framed protocol on
// standard input and output. The script comes from FAKE_CLIP_WORKER_SCRIPT
// (text) or FAKE_CLIP_WORKER_SCRIPT_FILE (a file): one step per line, runs
// separated by a line "---". The Nth start of the program plays the Nth run
// (the last run repeats), counted in the file FAKE_CLIP_WORKER_COUNTER when
// set. FAKE_CLIP_WORKER_LOG, when set, receives one line per start
// ("start <argc-1> <args...>") and per request ("request <json>").
//
// Steps ($JOB is the job id of the last request read):
//   ready                      write the ready tag "CRDY"
//   raw TEXT                   write TEXT as it is (e.g. "HELO", "CR")
//   sleep MS                   wait
//   wait-file PATH             wait until PATH exists (the test's go-ahead)
//   exit CODE                  end at once
//   hang                       say nothing until killed
//   read-request               read one "CREQ" frame (end of input: exit 0)
//   progress STAGE FRACTION [JOB]
//   result WAV_BYTES SOURCE_BYTES [JOB]   a "CRES" frame with two blobs
//   result-wav MS [JOB]        a "CRES" frame with two playable 48 kHz mono WAV files of MS
//                              milliseconds (a 440 Hz tone, and 220 Hz for the source)
//   error CODE MESSAGE...      a "CERR" frame for $JOB
//   error-for JOB CODE MESSAGE...
//   tag XXXX                   a frame with an unknown four-letter tag
//   json-length N              a "CPRG" tag followed by the length N only
//   wav-length N               a valid "CRES" JSON followed by a blob length N only
//   bad-json                   a "CPRG" frame whose payload is not JSON
//   payload TAG JSON...        a frame with any tag and JSON text
//   flood N                    N progress frames for $JOB without pause
//   repeat                     go back to the first read-request
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.hpp"

namespace {

void write_bytes(const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(1, p, size);
    if (n <= 0) std::_Exit(3);
    p += n;
    size -= static_cast<size_t>(n);
  }
}
void write_text(const std::string& text) { write_bytes(text.data(), text.size()); }
void write_be32(uint32_t value) {
  unsigned char b[4];
  quorvane::store_be(b, value);
  write_bytes(b, 4);
}
void write_frame(const std::string& tag, const std::string& json) {
  write_text(tag);
  write_be32(static_cast<uint32_t>(json.size()));
  write_text(json);
}
void write_blob(size_t size, char seed) {
  std::string blob(size, '\0');
  if (size >= 4) blob.replace(0, 4, "RIFF");
  for (size_t i = 4; i < size; ++i) blob[i] = static_cast<char>(seed + i % 7);
  write_be32(static_cast<uint32_t>(size));
  write_text(blob);
}

// A 16-bit PCM WAV file of a quiet sine tone.
std::string tone_wav(unsigned ms, double hz) {
  const uint32_t rate = 48000;
  const uint32_t samples = rate / 1000 * ms;
  std::string out;
  auto le = [&out](uint32_t v, int bytes) {
    if (bytes == 2) {
      quorvane::append_le(out, static_cast<uint16_t>(v));
    } else {
      quorvane::append_le(out, v);
    }
  };
  out += "RIFF";
  le(36 + samples * 2, 4);
  out += "WAVEfmt ";
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(rate, 4);
  le(rate * 2, 4);
  le(2, 2);
  le(16, 2);
  out += "data";
  le(samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(3000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / rate));
    le(static_cast<uint16_t>(v), 2);
  }
  return out;
}

bool read_exact(void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(0, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void log_line(const std::string& line) {
  const char* path = std::getenv("FAKE_CLIP_WORKER_LOG");
  if (!path) return;
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// Crude but enough: the value of "job_id" in the request JSON.
std::string job_id_of(const std::string& json) {
  auto key = json.find("\"job_id\":\"");
  if (key == std::string::npos) return "";
  auto start = key + 10;
  return json.substr(start, json.find('"', start) - start);
}

std::string load_script() {
  if (const char* text = std::getenv("FAKE_CLIP_WORKER_SCRIPT")) return text;
  if (const char* path = std::getenv("FAKE_CLIP_WORKER_SCRIPT_FILE")) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  return "ready\nread-request\nprogress synthesizing 0.5\nresult 64 32\nrepeat\n";
}

int next_run_number() {
  const char* path = std::getenv("FAKE_CLIP_WORKER_COUNTER");
  if (!path) return 0;
  int count = 0;
  {
    std::ifstream in(path);
    in >> count;
  }
  std::ofstream out(path, std::ios::trunc);
  out << count + 1;
  return count;
}

std::vector<std::string> pick_run(const std::string& script, int number) {
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "---") {
      runs.emplace_back();
    } else if (!line.empty()) {
      runs.back().push_back(line);
    }
  }
  return runs[std::min<size_t>(static_cast<size_t>(number), runs.size() - 1)];
}

std::string rest_after(std::istringstream& words) {
  std::string rest;
  std::getline(words, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string started = "start " + std::to_string(argc - 1);
  for (int i = 1; i < argc; ++i) started += std::string(" ") + argv[i];
  log_line(started);

  auto steps = pick_run(load_script(), next_run_number());
  std::string job;
  size_t first_read = steps.size();
  for (size_t pc = 0; pc < steps.size(); ++pc) {
    std::istringstream words(steps[pc]);
    std::string op;
    words >> op;
    if (op == "ready") {
      write_text("CRDY");
    } else if (op == "raw") {
      write_text(rest_after(words));
    } else if (op == "sleep") {
      int ms = 0;
      words >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (op == "wait-file") {
      const std::string path = rest_after(words);
      while (::access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (op == "exit") {
      int code = 0;
      words >> code;
      std::_Exit(code);
    } else if (op == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (op == "read-request") {
      if (first_read == steps.size()) first_read = pc;
      char tag[4];
      unsigned char len[4];
      if (!read_exact(tag, 4) || !read_exact(len, 4)) return 0;
      uint32_t n = quorvane::load_be<uint32_t>(len);
      std::string json(n, '\0');
      if (!read_exact(json.data(), n)) return 0;
      if (std::string(tag, 4) != "CREQ") return 4;
      job = job_id_of(json);
      log_line("request " + json);
    } else if (op == "progress") {
      std::string stage, fraction, id;
      words >> stage >> fraction >> id;
      if (id.empty()) id = job;
      write_frame("CPRG",
                  "{\"job_id\":" + quoted(id) + ",\"stage\":" + quoted(stage) + ",\"fraction\":" + fraction + "}");
    } else if (op == "result" || op == "wav-length") {
      size_t wav = 0, source = 0;
      std::string id;
      if (op == "result") words >> wav >> source >> id;
      if (id.empty()) id = job;
      write_frame("CRES",
                  "{\"job_id\":" + quoted(id) +
                      ",\"duration_s\":1.25,\"sample_rate\":48000,\"char_count\":11,\"synth_ms\":5,\"rvc_ms\":7}");
      if (op == "wav-length") {
        uint32_t n = 0;
        words >> n;
        write_be32(n);
      } else {
        write_blob(wav, 'a');
        write_blob(source, 'A');
      }
    } else if (op == "result-wav") {
      unsigned ms = 0;
      std::string id;
      words >> ms >> id;
      if (id.empty()) id = job;
      write_frame("CRES", "{\"job_id\":" + quoted(id) + ",\"duration_s\":" + std::to_string(ms / 1000.0) +
                              ",\"sample_rate\":48000,\"char_count\":11,\"synth_ms\":5,\"rvc_ms\":7}");
      for (double hz : {440.0, 220.0}) {
        const std::string wav = tone_wav(ms, hz);
        write_be32(static_cast<uint32_t>(wav.size()));
        write_text(wav);
      }
    } else if (op == "error" || op == "error-for") {
      std::string id = job, code;
      if (op == "error-for") words >> id;
      words >> code;
      write_frame("CERR", "{\"job_id\":" + quoted(id) + ",\"error_code\":" + quoted(code) +
                              ",\"error_message\":" + quoted(rest_after(words)) + "}");
    } else if (op == "tag") {
      std::string tag;
      words >> tag;
      write_frame(tag, "{}");
    } else if (op == "json-length") {
      uint32_t n = 0;
      words >> n;
      write_text("CPRG");
      write_be32(n);
    } else if (op == "bad-json") {
      write_frame("CPRG", "{not json");
    } else if (op == "payload") {
      std::string tag;
      words >> tag;
      write_frame(tag, rest_after(words));
    } else if (op == "flood") {
      int count = 0;
      words >> count;
      for (int i = 0; i < count; ++i) {
        write_frame("CPRG", "{\"job_id\":" + quoted(job) + ",\"stage\":\"synthesizing\",\"fraction\":0.5}");
      }
    } else if (op == "repeat") {
      if (first_read < steps.size()) pc = first_read - 1;
    } else {
      std::fprintf(stderr, "fake_clip_worker: unknown step %s\n", steps[pc].c_str());
      return 2;
    }
  }
  // Out of steps: wait for the end of the input, as a real worker does.
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
