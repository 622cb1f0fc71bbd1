#pragma once
// Writing one seed of a fuzzer's corpus, shared by the seed programs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zorvex::fuzz {

/// Writes `bytes` as the file NAME in `folder`; false when any step fails.
inline bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace zorvex::fuzz
