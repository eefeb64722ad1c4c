// integ_run_util.h - what the tests that run the built executables share: the result of a
// run, reading a whole file, listing a folder, and quoting a word for the shell.
#pragma once
#include <gtest/gtest.h>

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

// A file a run wrote "before the dialog" into and then numbered lines "line N written
// whole", each number printed on the run's output once its line was written: the file
// holds those lines whole and in order, up to the last number printed at least.
inline void ExpectLinesWrittenWhole(const std::string &file, const std::string &output)
{
    std::string expected = "before the dialog\r\n";
    for (long n = 1; expected.size() < file.size(); n++) expected += "line " + std::to_string(n) + " written whole\r\n";
    EXPECT_TRUE(file == expected) << file.size() << " bytes, ending \""
                                  << file.substr(file.size() > 80 ? file.size() - 80 : 0) << "\"";
    std::istringstream lines(output);
    long last = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) last = std::stol(line);
    if (last) {
        EXPECT_NE(file.find("\nline " + std::to_string(last) + " written"), std::string::npos) << last;
    }
}
