// command_synopses.h - the first synopsis of each command of the command reference
// (docs/commands/*.md: a "### Name" heading, then a line "`Name(a, b[, {key, ...}])` ..."),
// read into its parameters: the tests that call every command take arities, option keys
// and what each argument names from it.
#pragma once
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

struct lvSynopsisParam {
    std::string name;                // as the synopsis spells it, lower case, brackets and spaces left out
    bool table = false;              // a table, or an option table ({key, ...} or "options")
    bool mayBeTable = false;         // named as one that may be a table ("drawTags", "style", "layersOrDrawTags", ...)
    std::vector<std::string> keys;   // the option table's keys
};

struct lvSynopsis {
    std::vector<lvSynopsisParam> params;
    size_t required = 0;  // the parameters before the first optional one ("[")
    bool known = false;
};

// One parameter of a synopsis ("x", "[, {speed, fx}]", "table", "...").
inline void AddParam(lvSynopsis *s, const std::string &text)
{
    std::string t;
    for (char c : text)
        if (c != '[' && c != ']' && c != ' ') t += c;
    if (t.empty()) return;
    lvSynopsisParam p;
    for (char c : t) p.name += (char)std::tolower((unsigned char)c);
    size_t brace = t.find('{');
    if (brace != std::string::npos) {
        p.table = true;
        std::string inner = t.substr(brace + 1);
        size_t start = 0;
        while (start < inner.size()) {
            size_t end = inner.find_first_of(",}", start);
            if (end == std::string::npos) end = inner.size();
            std::string key = inner.substr(start, end - start);
            if (!key.empty() && key.find('.') == std::string::npos) p.keys.push_back(key);
            start = end + 1;
        }
    } else {
        p.table = t.find("table") != std::string::npos || t == "options";
        std::string lower = t;
        for (char &c : lower) c = (char)std::tolower((unsigned char)c);
        for (const char *hint : {"table", "option", "tags", "style", "attributes", "entry", "entries", "properties"})
            if (lower.find(hint) != std::string::npos) p.mayBeTable = true;
    }
    // Any number of them: three.
    int copies = t.find("...") != std::string::npos && brace == std::string::npos ? 3 : 1;
    for (int i = 0; i < copies; i++) s->params.push_back(p);
}

// Every "### Name" entry of the command reference, with its first synopsis.
inline std::map<std::string, lvSynopsis> ReadSynopses(const std::string &folder)
{
    std::map<std::string, lvSynopsis> out;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return out;
    while (dirent *e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() < 4 || file.compare(file.size() - 3, 3, ".md") != 0) continue;
        std::ifstream in(folder + "/" + file);
        std::string line, name;
        while (std::getline(in, line)) {
            if (line.rfind("### ", 0) == 0) {
                name = line.substr(4);
                continue;
            }
            if (name.empty() || line.rfind("`" + name + "(", 0) != 0) {
                if (!line.empty()) name.clear();
                continue;
            }
            lvSynopsis s;
            s.known = true;
            int depth = 0;
            std::string current;
            bool optional = false;
            auto add = [&](const std::string &text) {
                // "[" before the name makes this parameter optional, after it the next ones.
                size_t bracket = text.find('['), word = text.find_first_not_of(" [");
                bool before = bracket != std::string::npos && (word == std::string::npos || bracket < word);
                if (before) optional = true;
                size_t count = s.params.size();
                AddParam(&s, text);
                bool many = text.find("...") != std::string::npos && text.find('{') == std::string::npos;
                if (!optional && s.params.size() > count && !many)
                    s.required = s.params.size();
                if (bracket != std::string::npos) optional = true;
            };
            for (size_t i = name.size() + 2; i < line.size(); i++) {
                char c = line[i];
                if (c == '{') depth++;
                if (c == '}') depth--;
                if (depth == 0 && c == ')') break;
                if (depth == 0 && c == ',') {
                    add(current);
                    current.clear();
                    continue;
                }
                current += c;
            }
            add(current);
            out[name] = s;
            name.clear();
        }
    }
    closedir(dir);
    return out;
}
