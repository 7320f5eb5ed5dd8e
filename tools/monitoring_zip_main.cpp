// lm_monitoring_zip OUT.zip TABLE.txt...: packs monitoring-centre tables (account.txt,
// position.txt, ...) into a settlement archive for "/v1/settlement-upload"; each file is
// stored under its own file name.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/monitoring_archive.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: lm_monitoring_zip OUT.zip TABLE.txt...\n";
    return 2;
  }
  std::vector<lm::tools::ZipEntry> entries;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << argv[i] << "\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    entries.push_back({std::filesystem::path(argv[i]).filename().string(), text.str()});
  }
  const std::string zip = lm::tools::WriteZip(entries);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  if (zip.empty() || !out.write(zip.data(), static_cast<std::streamsize>(zip.size()))) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
