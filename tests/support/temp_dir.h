// A temporary directory that removes itself and everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace atmora_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/atmora-test-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        path_ = tmpl;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    const std::string &root() const { return path_; }

private:
    std::string path_;
};

}  // namespace atmora_test
