// Scratch files for tests, benchmarks and fuzz targets.
#ifndef SCHEDULEHELPER_TESTING_TEMP_DIR_H_
#define SCHEDULEHELPER_TESTING_TEMP_DIR_H_

#include <string>
#include <vector>

namespace sh {

// A fresh folder under $TMPDIR (else /tmp), removed with everything in it
// on destruction; links inside are removed, never followed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/relative.
  std::string At(const std::string& relative) const;
  // Writes `contents` to path()/relative (mode 0644), creating the folders
  // above it; returns the full path.
  std::string WriteFile(const std::string& relative,
                        const std::string& contents) const;

 private:
  std::string path_;
};

// Writes `contents` to `path` (created, or truncated) and gives it exactly
// `mode`, creating the folders above it.
void WriteFileBytes(const std::string& path, const std::string& contents,
                    unsigned mode = 0644);

// The whole file at `path`; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// The names in `folder` (never "." or ".."), sorted; empty when it cannot
// be read.
std::vector<std::string> ListFolder(const std::string& folder);

}  // namespace sh

#endif  // SCHEDULEHELPER_TESTING_TEMP_DIR_H_
