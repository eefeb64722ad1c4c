// The assembler source in the docs (blocks fenced "```lvs") against the built tools, so
// that the docs cannot rot: every block of docs/*.md and docs/commands/*.md assembles with
// no error and no warning (a misspelt command is a warning) exactly as it stands, ending in
// its own "return" (a block whose fence says "fragment" may stop short of ending its
// function); the tutorial's blocks, pieces that
// call functions other pieces define, must each be a piece of one of its applets, which
// the build assembles and tutorial_test.cpp runs; and every block of the command
// reference, unless its fence says "fragment", runs as an applet headless and ends with
// exit code 0 (or the N of "exit N" in its fence), printing what an "It prints:" block
// after it shows; so do the blocks of docs/applets.md. After "lvs" a fence
// may say "env NAME=VALUE" for a variable the run needs (the user's language), "peer
// serial-echo" (port COM1 is then a pty whose far end sends back every byte it gets, as
// a loopback plug on a real port does), "program" (the applet is linked into a copy of the
// runtime, which runs alone in a folder of its own: what it reads comes from itself), and
// last "link" and the lvlink options the applet needs (an identifier for its preferences,
// a folder to link) or "args" and the words the runtime's command line gives after the
// applet.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/examples/example_files.h"
#include "tools/lvasm/lvasm.h"

namespace {

namespace fs = std::filesystem;

struct lvDocBlock {
    std::string file;  // relative to the source tree
    int line = 0;      // of the opening fence
    bool fragment = false;
    bool program = false;           // run as a linked program from a folder of its own
    std::vector<std::string> link;  // lvlink options from the fence
    std::vector<std::string> args;  // command-line words after the applet
    std::vector<std::pair<std::string, std::string>> env;
    std::string peer;               // "serial-echo" or empty
    int exitCode = 0;               // the run's exit code ("exit N")
    std::string text;
    std::string prints;  // the plain block after "It prints:" that follows it, if any
    std::string Where() const { return file + ":" + std::to_string(line); }
};

std::vector<lvDocBlock> ReadBlocks(const fs::path &path, const std::string &name)
{
    std::vector<lvDocBlock> blocks;
    std::istringstream in(ReadFile(path.string()));
    std::string line;
    int number = 0;
    bool inside = false, otherFence = false;
    // After an lvs block: 1 while "It prints:" may still come, 2 once it came, 3 inside
    // the output block that follows it.
    int output = 0;
    lvDocBlock block;
    while (std::getline(in, line)) {
        number++;
        if (line.rfind("```", 0) != 0) {
            if (inside) block.text += line + "\n";
            else if (output == 3) blocks.back().prints += line + "\n";
            else if (output == 1 && line == "It prints:") output = 2;
            else if (!line.empty()) output = 0;
            continue;
        }
        if (inside) {
            blocks.push_back(block);
            inside = false;
            output = 1;
        } else if (output == 3) {
            output = 0;
        } else if (output == 2 && line == "```") {
            output = 3;
        } else if (otherFence) {
            otherFence = false;
        } else if (line.rfind("```lvs", 0) == 0 && (line.size() == 6 || line[6] == ' ')) {
            inside = true;
            block = lvDocBlock{};
            block.file = name;
            block.line = number;
            std::istringstream words(line.substr(6));
            std::string word;
            bool linking = false, arguing = false;
            while (words >> word) {
                if (linking) block.link.push_back(word);
                else if (arguing) block.args.push_back(word);
                else if (word == "args") arguing = true;
                else if (word == "fragment") block.fragment = true;
                else if (word == "program") block.program = true;
                else if (word == "link") linking = true;
                else if (word == "peer") words >> block.peer;
                else if (word == "exit") words >> block.exitCode;
                else if (word == "env" && words >> word && word.find('=') != std::string::npos)
                    block.env.push_back({word.substr(0, word.find('=')), word.substr(word.find('=') + 1)});
                else ADD_FAILURE() << name << ":" << number << ": unknown fence word " << word;
            }
        } else {
            otherFence = true;
            output = 0;
        }
    }
    EXPECT_FALSE(inside) << name << ": a block is never closed";
    return blocks;
}

// Every block of the docs, in file order.
std::vector<lvDocBlock> AllBlocks()
{
    std::vector<fs::path> files;
    for (const char *dir : {"docs", "docs/commands"})
        for (const auto &e : fs::directory_iterator(fs::path(LV_SOURCE_DIR) / dir))
            if (e.path().extension() == ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<lvDocBlock> all;
    for (const fs::path &f : files) {
        std::vector<lvDocBlock> blocks = ReadBlocks(f, fs::relative(f, LV_SOURCE_DIR).string());
        all.insert(all.end(), blocks.begin(), blocks.end());
    }
    return all;
}

// A block as a reader copies it: whole, ending in its own "return". Only a fragment (its
// fence says so) is a piece of a function, and gets the return that would end it.
lvAsmResult Assemble(const lvDocBlock &block)
{
    lvAsmOptions options;
    options.runtime = AsmRuntimeConstants();
    options.globals = AsmRuntimeGlobals();
    return AsmAssembleText(block.fragment ? block.text + "    return r0 1\n" : block.text, block.Where(), options);
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// Lines with their trailing blanks dropped.
std::string Trimmed(const std::string &text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        line.erase(line.find_last_not_of(" \t") + 1);
        out += line + "\n";
    }
    return out;
}

// A pty standing in for a serial device that sends back what it gets. The far end is
// raw, so bytes go through as they are; our copy of the near end keeps the pty alive
// between the applet's opening and closing.
struct lvEchoPort {
    int master = -1, slave = -1;
    std::string name;
    bool Open()
    {
        char path[128];
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        name = path;
        return true;
    }
    // Echoes what has come, waiting at most ms for it.
    void Echo(int ms)
    {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return;
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        for (ssize_t done = 0; n > 0 && done < n;) {
            ssize_t w = write(master, buffer + done, n - done);
            if (w <= 0) break;
            done += w;
        }
    }
    ~lvEchoPort()
    {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

}  // namespace

TEST(DocsCode, EveryBlockAssemblesWithoutWarnings)
{
    std::vector<lvDocBlock> blocks = AllBlocks();
    // The tutorial and the worked examples of the reference at least.
    ASSERT_GE(blocks.size(), 20u);
    for (const lvDocBlock &b : blocks) {
        if (b.file == "docs/tutorial.md") continue;
        lvAsmResult r = Assemble(b);
        EXPECT_TRUE(r.ok) << "the block whose fence opens at " << b.Where() << (b.fragment ? " (a fragment)" : "")
                          << " does not assemble as it stands" << "\n" << Joined(r.errors);
        EXPECT_TRUE(r.warnings.empty()) << "the block whose fence opens at " << b.Where() << "\n" << Joined(r.warnings);
    }
}

// Every constant the docs name is one: a name written "#NAME" anywhere in docs/ or
// docs/commands/, and in the command reference a code span that holds nothing but an
// upper-case name (`ATTRSTATE`), which is how the reference writes constants. Upper-case
// words inside longer spans (command lines, C names, placeholders) and outside code spans
// are not taken for constants; nor are the few whole-span words below that the reference
// uses for other things. "PREFIX...", "PREFIX_" and "PREFIX_*" name a family: some
// constant must start with the prefix. The assembler's table is the set GetConstant
// answers from (asm_constants_test checks that the two agree); code blocks are checked by
// assembling them.
TEST(DocsCode, EveryConstantTheDocsNameIsRegistered)
{
    // Upper-case words of the reference that are no constants, and what they are.
    const std::vector<std::pair<std::string, std::string>> others = {
        {"COM1", "a serial port's name"},          {"DEBUGDEVICE", "a start-up option"},
        {"GSETTINGS_BACKEND", "an environment variable"}, {"LANG", "an environment variable"},
        {"LC_ALL", "an environment variable"},     {"LC_MESSAGES", "an environment variable"},
        {"LUMIVARRA_AUDIO", "an environment variable"}, {"LUMIVARRA_COMPORTS", "an environment variable"},
        {"ONBUTTONCLICK1", "a label"},             {"WM_NAME", "an X11 window property"},
        {"PATH", "an environment variable"},       {"ID", "a placeholder in an lvlink option"},
        {"NAME", "a placeholder in an lvlink option"}, {"SDL_AUDIODRIVER", "an environment variable"},
        {"AUDIODEV", "an environment variable"},
    };
    lvAsmConstantTable table = AsmRuntimeConstants();
    ASSERT_GT(table.count, 500u);
    auto isUpper = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    auto known = [&](const std::string &name) {
        if (name.size() > 1 && (name.back() == '*' || name.back() == '.')) {
            std::string prefix = name.substr(0, name.find_first_of("*."));
            for (size_t i = 0; i < table.count; i++)
                if (std::string(table.entries[i].name).rfind(prefix, 0) == 0) return true;
            return false;
        }
        return AsmFindNamedConstant(table, name) != nullptr;
    };
    for (const auto &other : others)
        EXPECT_FALSE(known(other.first)) << other.first << " is a constant after all, not " << other.second;
    std::vector<fs::path> files;
    for (const char *dir : {"docs", "docs/commands"})
        for (const auto &e : fs::directory_iterator(fs::path(LV_SOURCE_DIR) / dir))
            if (e.path().extension() == ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    size_t named = 0;
    for (const fs::path &f : files) {
        std::string name = fs::relative(f, LV_SOURCE_DIR).string();
        bool reference = name.rfind("docs/commands/", 0) == 0;
        std::istringstream in(ReadFile(f.string()));
        std::string line;
        int number = 0;
        bool fence = false;
        while (std::getline(in, line)) {
            number++;
            size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line.compare(first, 3, "```") == 0) fence = !fence;
            if (fence || (first != std::string::npos && line.compare(first, 3, "```") == 0)) continue;
            std::vector<std::string> names;
            // "#NAME": a hash after no word character, then an upper-case name ("#NAME" itself
            // is the docs' placeholder); a family when "..." or "*" follows.
            for (size_t at = line.find('#'); at != std::string::npos; at = line.find('#', at + 1)) {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_' ||
                               line[at - 1] == '#' || line[at - 1] == '&'))
                    continue;
                size_t end = at + 1;
                while (end < line.size() && isUpper(line[end])) end++;
                if (end == at + 1 || !(line[at + 1] >= 'A' && line[at + 1] <= 'Z')) continue;
                if (end < line.size() && std::islower(static_cast<unsigned char>(line[end]))) continue;
                std::string word = line.substr(at + 1, end - at - 1);
                if (line.compare(end, 3, "...") == 0 || line.compare(end, 1, "*") == 0) word += "*";
                if (word != "NAME") names.push_back(word);
            }
            // `NAME` in the reference.
            for (size_t open = line.find('`'); reference && open != std::string::npos;) {
                size_t close = line.find('`', open + 1);
                if (close == std::string::npos) break;
                std::string span = line.substr(open + 1, close - open - 1);
                open = line.find('`', close + 1);
                if (span.empty() || span[0] == '#') continue;  // "#NAME" is taken above
                std::string family = span;
                if (family.size() > 3 && family.compare(family.size() - 3, 3, "...") == 0)
                    family = family.substr(0, family.size() - 3) + "*";
                else if (family.size() > 1 && family.back() == '_')
                    family += "*";  // `BAUD_`: the constants that start so
                size_t body = family.size() - (family.back() == '*' ? 1 : 0);
                if (body < 2 || !(family[0] >= 'A' && family[0] <= 'Z')) continue;
                if (!std::all_of(family.begin(), family.begin() + body, isUpper)) continue;
                if (std::none_of(others.begin(), others.end(), [&](const auto &o) { return o.first == family; }))
                    names.push_back(family);
            }
            for (const std::string &word : names) {
                named++;
                EXPECT_TRUE(known(word)) << name << ":" << number << ": " << word
                                         << (word.back() == '*' ? " names no family of constants"
                                                                : " is no constant of the runtime")
                                         << " (GetConstant and lvasm do not know it); name a constant that "
                                            "exists, or, for a word that is no constant, keep it out of a code "
                                            "span of its own\n    "
                                         << line;
            }
        }
    }
    EXPECT_GT(named, 1000u);
}

// The tutorial shows its applets piece by piece: each piece must be there, as it stands,
// in one of the applet files the build makes and tutorial_test.cpp runs.
TEST(DocsCode, TutorialBlocksArePiecesOfItsApplets)
{
    std::vector<std::string> sources;
    for (const auto &e : fs::directory_iterator(fs::path(LV_SOURCE_DIR) / "examples" / "tutorial"))
        if (e.path().extension() == ".lvs") sources.push_back(Trimmed(ReadFile(e.path().string())));
    ASSERT_FALSE(sources.empty());
    size_t shown = 0;
    for (const lvDocBlock &b : AllBlocks()) {
        if (b.file != "docs/tutorial.md") continue;
        shown++;
        std::string piece = Trimmed(b.text);
        bool found = std::any_of(sources.begin(), sources.end(), [&](const std::string &s) {
            size_t at = s.find(piece);
            return at != std::string::npos && (at == 0 || s[at - 1] == '\n');
        });
        EXPECT_TRUE(found) << b.Where() << ": no tutorial applet holds\n" << piece;
    }
    EXPECT_GT(shown, 0u) << "docs/tutorial.md shows no source";
}

// No paragraph of the docs runs past 180 words: a reader loses the thread in one that does.
// A paragraph is a run of lines outside code fences; a blank line, a table row, a heading
// or a quotation (a licence quoted as it stands) ends it, and a list item starts a new one.
TEST(DocsCode, NoParagraphPassesOneHundredAndEightyWords)
{
    const size_t limit = 180;
    size_t paragraphs = 0;
    std::vector<fs::path> files;
    for (const char *dir : {"docs", "docs/commands"})
        for (const auto &e : fs::directory_iterator(fs::path(LV_SOURCE_DIR) / dir))
            if (e.path().extension() == ".md") files.push_back(e.path());
    for (const fs::path &f : files) {
        std::istringstream in(ReadFile(f.string()));
        std::string line, name = fs::relative(f, LV_SOURCE_DIR).string();
        int number = 0, start = 0;
        size_t words = 0;
        bool fence = false;
        auto end = [&]() {
            if (words > 0) paragraphs++;
            EXPECT_LE(words, limit) << name << ":" << start << ": a paragraph of " << words << " words";
            words = 0;
        };
        while (std::getline(in, line)) {
            number++;
            size_t first = line.find_first_not_of(" \t");
            std::string text = first == std::string::npos ? "" : line.substr(first);
            if (text.rfind("```", 0) == 0) fence = !fence;
            if (fence || text.rfind("```", 0) == 0) {
                end();
                continue;
            }
            if (text.empty() || text[0] == '|' || text[0] == '#' || text[0] == '>') {
                end();
                continue;
            }
            size_t digits = text.find_first_not_of("0123456789");
            bool item = text.rfind("- ", 0) == 0 || text.rfind("* ", 0) == 0 ||
                        (digits > 0 && digits != std::string::npos && text.compare(digits, 2, ". ") == 0);
            if (item) end();
            if (words == 0) start = number;
            std::istringstream count(text);
            for (std::string w; count >> w;) words++;
        }
        end();
    }
    EXPECT_GT(paragraphs, 500u);
}

// Every start-up option of the runtime's table is listed in docs/applets.md, a value
// option with the word it takes; and the usage the runtime prints points there.
TEST(DocsCode, EveryStartupOptionIsListedWhereTheUsageSays)
{
    std::string table = ReadFile(std::string(LV_SOURCE_DIR) + "/runtime/config.cpp");
    size_t from = table.find("StartupOptions[LV_OPTION_COUNT] = {");
    ASSERT_NE(from, std::string::npos);
    table = table.substr(from, table.find("};", from) - from);
    std::string docs = ReadFile(std::string(LV_SOURCE_DIR) + "/docs/applets.md");
    size_t start = docs.find("\n## Start-up options\n");
    ASSERT_NE(start, std::string::npos) << "docs/applets.md has no \"Start-up options\"";
    std::string section = docs.substr(start, docs.find("\n## ", start + 1) - start);
    size_t options = 0;
    int slot = 0, value = 0;
    for (size_t at = table.find("{\""); at != std::string::npos; at = table.find("{\"", at + 1)) {
        char name[64];
        if (std::sscanf(table.c_str() + at, "{\"%63[A-Z_0-9]\", %d, %d}", name, &slot, &value) != 3) continue;
        options++;
        std::string shown = std::string("`-") + name + (value ? " " : "`");
        EXPECT_NE(section.find(shown), std::string::npos) << "docs/applets.md does not list " << shown;
    }
    EXPECT_EQ(options, 74u);
    std::string dir = MakeTempDir("lvusage");
    lvRunResult run = RunIn(dir, std::string(LV_BIN_DIR) + "/lumivarra", {},
                            {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}}, 60);
    EXPECT_NE(run.output.find("docs/applets.md, \"Start-up options\""), std::string::npos) << run.output;
    RemoveTree(dir);
}

// The reference's worked examples run as applets, from a folder that holds the tutorial's
// pictures (an example may load sky.png and ball.png, or link the folder "pics" that holds
// sky.png and more/ball.png), and print what the "It prints:" block after them shows.
TEST(DocsCode, ReferenceExamplesRun)
{
    size_t ran = 0;
    for (const lvDocBlock &b : AllBlocks()) {
        if ((b.file.rfind("docs/commands/", 0) != 0 && b.file != "docs/applets.md") || b.fragment) continue;
        lvAsmResult r = Assemble(b);
        if (!r.ok) continue;  // reported by EveryBlockAssemblesWithoutWarnings
        std::string dir = MakeTempDir("lvdocblock");
        ASSERT_FALSE(dir.empty());
        WriteFile(dir + "/block.lvc", std::string(r.bytes.begin(), r.bytes.end()));
        WriteFile(dir + "/block.labels", AsmFormatLabelMap(r.labels));
        const std::string pictures = std::string(LV_BUILD_DIR) + "/examples/tutorial/";
        for (const char *picture : {"sky.png", "ball.png"}) WriteFile(dir + "/" + picture, ReadFile(pictures + picture));
        fs::create_directories(dir + "/pics/more");
        WriteFile(dir + "/pics/sky.png", ReadFile(pictures + "sky.png"));
        WriteFile(dir + "/pics/more/ball.png", ReadFile(pictures + "ball.png"));
        std::vector<std::string> linkArgs = {"applet", "block.lvc", "-l", "block.labels", "-o", "block.lva"};
        linkArgs.insert(linkArgs.end(), b.link.begin(), b.link.end());
        lvRunResult link = RunIn(dir, std::string(LV_TOOL_DIR) + "/lvlink", linkArgs);
        ASSERT_TRUE(link.ended && link.code == 0) << b.Where() << "\n" << link.output;
        // Preferences and the emulated registry go to the scratch folder, so that an
        // example starts from none and leaves none behind; and the examples run as on a
        // machine without a desktop (no display, no session bus: no tray), which is what
        // they print for, and where no dialog waits for a user.
        std::vector<std::pair<std::string, std::string>> env = {{"LUMIVARRA_AUDIO", "null"},
                                                                {"XDG_CONFIG_HOME", dir + "/config"},
                                                                {"DISPLAY", ""},
                                                                {"WAYLAND_DISPLAY", ""},
                                                                {"DBUS_SESSION_BUS_ADDRESS", ""},
                                                                {"XDG_RUNTIME_DIR", ""}};
        env.insert(env.end(), b.env.begin(), b.env.end());
        std::string program = std::string(LV_BIN_DIR) + "/lumivarra";
        std::vector<std::string> runArgs = {dir + "/block.lva"};
        std::string runDir = dir;
        if (b.program) {
            runDir = dir + "/alone";
            fs::create_directories(runDir);
            lvRunResult linked = RunIn(dir, std::string(LV_TOOL_DIR) + "/lvlink",
                                       {"link", program, "block.lva", "-o", runDir + "/block"});
            ASSERT_TRUE(linked.ended && linked.code == 0) << b.Where() << "\n" << linked.output;
            program = runDir + "/block";
            runArgs.clear();
        }
        runArgs.insert(runArgs.end(), b.args.begin(), b.args.end());
        lvRunResult run;
        if (b.peer == "serial-echo") {
            lvEchoPort port;
            ASSERT_TRUE(port.Open()) << b.Where() << ": no pty";
            env.push_back({"LUMIVARRA_COMPORTS", "COM1=" + port.name});
            run = RunIn(runDir, program, runArgs, env, 60, "", [&](int ms) { port.Echo(ms); });
        } else {
            EXPECT_TRUE(b.peer.empty()) << b.Where() << ": unknown peer " << b.peer;
            run = RunIn(runDir, program, runArgs, env, 60);
        }
        EXPECT_TRUE(run.ended) << b.Where() << ": still running after a minute\n" << run.output;
        EXPECT_EQ(run.code, b.exitCode) << b.Where() << "\n" << run.output;
        if (!b.prints.empty()) {
            EXPECT_EQ(run.output, b.prints) << b.Where();
        }
        RemoveTree(dir);
        ran++;
    }
    EXPECT_GE(ran, 10u);
}
