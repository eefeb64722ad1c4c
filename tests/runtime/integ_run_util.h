// integ_run_util.h - what the tests that run the built executables share: the result of a
// run, reading a whole file, listing a folder, and quoting a word for the shell.
#pragma once
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// One run of a program.
struct RunResult {
    int exitCode;     // the process's exit code, or -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// The word in single quotes, quotes inside it escaped.
inline std::string Quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// The whole file ("" when it cannot be read).
inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Entries of a directory other than "." and ".." (none when it cannot be read).
inline std::vector<std::string> ListDirectory(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The requesters, each called with the title "Lost start" in a catching call; its error
// code is left in r0.
struct lvRequesterCall {
    const char *name;
    const char *call;
};

inline const lvRequesterCall kRequesterCalls[] = {
    {"system", "getglobal r0 \"systemrequest\"\n loadk r1 \"Lost start\"\n loadk r2 \"Body\"\n"
               " loadk r3 \"A|B\"\n catchcall r0 4 2"},
    {"file", "getglobal r0 \"filerequest\"\n loadk r1 \"Lost start\"\n catchcall r0 2 2"},
    {"path", "getglobal r0 \"pathrequest\"\n loadk r1 \"Lost start\"\n catchcall r0 2 2"},
    {"string", "getglobal r0 \"stringrequest\"\n loadk r1 \"Lost start\"\n loadk r2 \"Body\"\n catchcall r0 3 2"},
    {"list", "getglobal r0 \"listrequest\"\n loadk r1 \"Lost start\"\n loadk r2 \"Body\"\n newtable r3 0 0\n"
             " settable r3 0 \"a\"\n settable r3 1 \"b\"\n catchcall r0 4 2"},
    {"font", "getglobal r0 \"fontrequest\"\n loadk r1 \"Lost start\"\n catchcall r0 2 2"},
    {"colour", "getglobal r0 \"colorrequest\"\n loadk r1 \"Lost start\"\n catchcall r0 2 2"},
};
