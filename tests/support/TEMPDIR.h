// Runs a test in a fresh temporary working directory, removed afterwards.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Construction moves the whole process into the new directory and destruction moves it back, so
// overlapping instances must end in reverse order.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/tarn-test-XXXXXX";
        // mkdtemp writes the final name over the X's in pattern.
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        // With an error code, filesystem failures don't throw out of the destructor.
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::filesystem::path old_;
};
