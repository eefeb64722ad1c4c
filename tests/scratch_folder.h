// scratch_folder.h - a folder under /tmp that a test case works in and that goes with it.
// The runs of the runtime that the exe tests make leave logs, pictures and answers in
// their folder; a CI pass makes thousands of them, so each is removed when its owner ends.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

struct lvScratchFolder {
    std::string path;  // empty when the folder could not be made

    lvScratchFolder() = default;
    // stem: the start of the folder's name ("lv_displays_exe_").
    explicit lvScratchFolder(const std::string &stem)
    {
        std::string pattern = "/tmp/" + stem + "XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    lvScratchFolder(const lvScratchFolder &) = delete;
    lvScratchFolder &operator=(const lvScratchFolder &) = delete;
    lvScratchFolder(lvScratchFolder &&other) noexcept : path(std::exchange(other.path, std::string())) {}
    lvScratchFolder &operator=(lvScratchFolder &&other) noexcept
    {
        if (this != &other) {
            Remove();
            path = std::exchange(other.path, std::string());
        }
        return *this;
    }
    ~lvScratchFolder() { Remove(); }

    void Remove() noexcept
    {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        path.clear();
    }
};
