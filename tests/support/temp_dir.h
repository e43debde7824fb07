#pragma once

#include <filesystem>
#include <string>

namespace tavrino::test {

/// A fresh directory under the system's temporary directory, removed with everything
/// in it when the object goes away (also when an assertion has failed).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// Path of `name` inside the directory (not created).
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// Whole contents of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

}  // namespace tavrino::test
