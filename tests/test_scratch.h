// test_scratch.h - scratch folders of a test process under the system's temporary folder.
// A folder goes when its holder lets it go, and any still held go when the process
// exits: a death test's child leaves by exit(), which runs no destructor of the test's
// locals, and a fixture kept by a never-freed singleton never runs its own. Without this
// every run of the suite left thousands of folders behind.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

struct lvScratchRegistry {
    std::mutex lock;
    std::vector<std::pair<pid_t, std::string>> folders;  // the process that made each
};

inline lvScratchRegistry &ScratchRegistry()
{
    // Never freed: the exit handler below runs after static destructors may have run.
    static lvScratchRegistry *registry = [] {
        lvScratchRegistry *r = new lvScratchRegistry;
        atexit([] {
            lvScratchRegistry &held = ScratchRegistry();
            std::lock_guard<std::mutex> guard(held.lock);
            // A forked child (a death test, a spawned peer) inherits the parent's list:
            // it removes only what it made itself.
            for (const auto &entry : held.folders)
                if (entry.first == getpid()) {
                    std::error_code ec;
                    std::filesystem::remove_all(entry.second, ec);
                }
            held.folders.clear();
        });
        return r;
    }();
    return *registry;
}

// A fresh folder "/tmp/<prefix>XXXXXX"; "" when none can be made.
inline std::string MakeScratchFolder(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) return "";
    lvScratchRegistry &registry = ScratchRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.folders.push_back({getpid(), name.data()});
    return name.data();
}

// Removes a folder made by MakeScratchFolder, with everything in it.
inline void RemoveScratchFolder(const std::string &path)
{
    if (path.empty()) return;
    lvScratchRegistry &registry = ScratchRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (size_t i = 0; i < registry.folders.size(); i++)
        if (registry.folders[i].second == path && registry.folders[i].first == getpid()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            registry.folders.erase(registry.folders.begin() + (long)i);
            return;
        }
}

// A scratch folder held by a test's own scope or record: it goes when its holder ends (or
// at the process's exit, as above). Move-only, so that a run's result can carry the
// folder its files are read from.
struct lvScratchFolder {
    std::string path;  // empty when the folder could not be made

    lvScratchFolder() = default;
    explicit lvScratchFolder(const std::string &prefix) : path(MakeScratchFolder(prefix)) {}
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
        RemoveScratchFolder(path);
        path.clear();
    }
};

// The whole of a file the test's programs left in a scratch folder ("" when it cannot be
// read), read in blocks: a character at a time through a stream's iterators, unoptimised
// and checked, cost the tests that poll growing logs more than the reads themselves.
// The names in a folder ("." and ".." left out), sorted.
inline std::vector<std::string> ScratchFolderNames(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string ReadScratchFile(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
        fclose(f);
    }
    return text;
}
