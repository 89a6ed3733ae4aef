// A directory of the test's own, new and empty, removed with everything in it when the object
// goes. The one way every test makes room for its files.
#pragma once

#include <filesystem>
#include <string>

class ScratchDir {
 public:
  // Under the system's temporary directory, named from `prefix`; throws when it cannot be made.
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
