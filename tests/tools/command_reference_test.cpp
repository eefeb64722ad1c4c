// The command reference (docs/commands/LIBRARY.md) against the built runtime's own lists,
// as `lvconstants --list` prints them: every "### Name" entry names a command of that
// library as its table spells it, every row of a "## Constants" table names a constant
// that library registers itself, with the value it gives (a name that resolves only
// through another library's table counts as missing), and a library that has a file has
// an entry for each of its commands and a row (or a "PREFIX_*" row) for each of its
// constants; every library has a file. Every command a library makes is in a command
// list, so that error reports can spell it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct RuntimeLibrary {
    std::vector<std::string> commands;              // as the tables spell them
    std::map<std::string, std::string> constants;   // NAME -> value text
    std::vector<std::string> unlisted;              // commands no command list holds
    std::vector<std::string> unsupported;           // commands only other platforms serve
};

struct RuntimeLists {
    std::vector<std::string> order;                 // libraries in table order
    std::map<std::string, RuntimeLibrary> libraries;
    std::map<std::string, std::string> constants;   // every constant: NAME -> value
};

std::vector<std::string> SplitTabs(const std::string &line)
{
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) out.push_back(field);
    return out;
}

bool ReadRuntimeLists(RuntimeLists *lists, std::string *error)
{
    std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 ") + LV_BIN_DIR + "/lvconstants --list";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "lvconstants --list failed";
        return false;
    }
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f = SplitTabs(line);
        if (f.size() == 2 && f[0] == "library") {
            lists->order.push_back(f[1]);
            lists->libraries[f[1]];
        } else if (f.size() == 3 && f[0] == "command") {
            lists->libraries[f[1]].commands.push_back(f[2]);
        } else if (f.size() == 3 && f[0] == "unsupported") {
            lists->libraries[f[1]].unsupported.push_back(f[2]);
        } else if (f.size() == 3 && f[0] == "unlisted") {
            lists->libraries[f[1]].unlisted.push_back(f[2]);
        } else if (f.size() == 4 && f[0] == "constant") {
            lists->libraries[f[1]].constants[f[2]] = f[3];
            lists->constants[f[2]] = f[3];
        } else {
            *error = "unexpected line: " + line;
            return false;
        }
    }
    return true;
}

std::string Trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string Unquote(const std::string &cell)
{
    std::string s = Trim(cell);
    if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
    return s;
}

struct ReferenceFile {
    std::vector<std::string> entries;                    // "### Name" headings
    std::vector<std::pair<std::string, std::string>> constants;  // rows of "## Constants"
};

ReferenceFile ReadReferenceFile(const std::filesystem::path &path)
{
    ReferenceFile file;
    std::ifstream in(path);
    std::string line;
    bool inConstants = false;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0 && !inConstants) {
            file.entries.push_back(Trim(line.substr(4)));
        } else if (line.rfind("## ", 0) == 0) {
            inConstants = Trim(line.substr(3)) == "Constants";
        } else if (inConstants && line.rfind("|", 0) == 0) {
            std::vector<std::string> cells;
            std::stringstream s(line.substr(1));
            std::string cell;
            while (std::getline(s, cell, '|')) cells.push_back(cell);
            if (cells.size() < 2) continue;
            std::string name = Unquote(cells[0]), value = Unquote(cells[1]);
            // The header row and its rule are not constants.
            if (name.empty() || name == "Name" || name.find_first_not_of("-: ") == std::string::npos) continue;
            file.constants.emplace_back(name, value);
        }
    }
    return file;
}

// A documented value against the registered text: numbers compare as numbers (a file may
// write flags in hexadecimal), texts as texts.
bool SameValue(const std::string &documented, const std::string &registered)
{
    if (registered.empty() || registered[0] == '"') return documented == registered;
    char *end = nullptr;
    double a = std::strtod(documented.c_str(), &end);
    if (documented.empty() || *end) return false;
    double b = std::strtod(registered.c_str(), nullptr);
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool CoveredByWildcard(const std::string &name, const ReferenceFile &file)
{
    for (const auto &row : file.constants) {
        const std::string &pattern = row.first;
        if (pattern.size() > 1 && pattern.back() == '*' &&
            name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST(CommandReference, FilesMatchTheRegisteredCommandsAndConstants)
{
    RuntimeLists lists;
    std::string error;
    ASSERT_TRUE(ReadRuntimeLists(&lists, &error)) << error;
    ASSERT_EQ(lists.order.size(), 48u);

    for (const std::string &library : lists.order)
        for (const std::string &name : lists.libraries[library].unlisted)
            ADD_FAILURE() << library << " makes the command " << name << " but lists it in no command list";

    std::filesystem::path dir = std::filesystem::path(LV_SOURCE_DIR) / "docs" / "commands";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::set<std::string> documented;
    for (const auto &item : std::filesystem::directory_iterator(dir)) {
        std::string stem = item.path().stem().string();
        if (item.path().extension() != ".md" || stem == "README") continue;
        if (!lists.libraries.count(stem)) {
            ADD_FAILURE() << item.path().filename() << " names no library of the runtime";
            continue;
        }
        documented.insert(stem);
        const RuntimeLibrary &library = lists.libraries[stem];
        ReferenceFile file = ReadReferenceFile(item.path());
        SCOPED_TRACE(item.path().filename().string());

        std::set<std::string> entries;
        for (const std::string &entry : file.entries) {
            if (!entries.insert(entry).second) ADD_FAILURE() << "two entries for " << entry;
            bool found = false;
            for (const std::string &name : library.commands) found = found || name == entry;
            if (!found) ADD_FAILURE() << "the entry " << entry << " names no command of " << stem
                                      << " (as its table spells it)";
        }
        for (const std::string &name : library.commands)
            if (!entries.count(name)) ADD_FAILURE() << "no entry for " << name;

        // A row is a constant this library registers itself, with the value it gives: one
        // that resolves only because another library defines the same name is still missing
        // here (the other library may give it another value, or leave the build).
        std::set<std::string> rows;
        for (const auto &row : file.constants) {
            rows.insert(row.first);
            if (row.first.back() == '*') continue;
            auto own = library.constants.find(row.first);
            auto registered = lists.constants.find(row.first);
            if (own == library.constants.end() && registered == lists.constants.end()) {
                ADD_FAILURE() << "the constant " << row.first << " is not registered";
            } else if (own == library.constants.end()) {
                ADD_FAILURE() << "the constant " << row.first << " is not registered by " << stem
                              << " (only by another library)";
            } else if (!SameValue(row.second, own->second) &&
                       (own->second == registered->second || !SameValue(row.second, registered->second))) {
                // A name a later library gives another value is documented with the value a
                // script gets (asm_constants_test keeps the list of such names).
                ADD_FAILURE() << "the constant " << row.first << " is " << own->second << " in " << stem
                              << ", the file says " << row.second;
            }
        }
        for (const auto &constant : library.constants)
            if (!rows.count(constant.first) && !CoveredByWildcard(constant.first, file))
                ADD_FAILURE() << "no row for the constant " << constant.first << " (" << constant.second << ")";
    }

    // Every library has its file.
    std::string missing;
    for (const std::string &library : lists.order)
        if (!documented.count(library)) missing += " " + library;
    EXPECT_TRUE(missing.empty()) << "libraries without a reference file (" << lists.order.size() - documented.size()
                                 << " of " << lists.order.size() << "):" << missing;
}
