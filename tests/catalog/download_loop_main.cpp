// Test helper: downloads one voice over and over, alternating between two
// catalog entries with different contents for the same file names, until it
// is killed. Usage: catalog_download_loop VOICEMODS_DIR ENTRY_A.json ENTRY_B.json
#include <fstream>
#include <iostream>
#include <sstream>

#include "catalog/voice_download.hpp"

int main(int argc, char** argv) {
  using namespace quorvane::catalog;
  if (argc != 4) {
    std::cerr << "usage: catalog_download_loop VOICEMODS_DIR ENTRY_A.json ENTRY_B.json\n";
    return 2;
  }
  CatalogVoice entries[2];
  for (int i = 0; i < 2; ++i) {
    std::ifstream in(argv[2 + i]);
    std::stringstream text;
    text << in.rdbuf();
    auto voice = read_catalog_voice(nlohmann::json::parse(text.str()));
    if (!voice) {
      std::cerr << voice.error() << "\n";
      return 2;
    }
    entries[i] = *voice;
  }
  for (unsigned round = 0;; ++round) {
    const CatalogVoice& voice = entries[round % 2];
    DownloadRequest request;
    request.voicemods_dir = argv[1];
    request.voice_id = voice.id;
    request.files = voice.files;
    request.user_agent = "quorvane/1.0.4";
    auto result = download_voice(request);
    if (!result) {
      std::cerr << result.error().display() << "\n";
      return 1;
    }
  }
}
