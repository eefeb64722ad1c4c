// A fontconfig configuration of the test's own: only the given directories,
// a cache in a scratch folder. Call before anything asks fontconfig.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_scratch.h"

// A fresh scratch directory under the system's temporary folder, removed when the
// process ends (fontconfig may keep its cache there until then).
inline std::string ScratchDir(const char *tag) { return MakeScratchFolder(std::string("lvtext_") + tag + "_"); }

// rules: more of the configuration (aliases, matches), written after the directories.
inline void UseFontconfigDirs(const std::string &scratch, const std::vector<std::string> &dirs,
                              const char *rules = "")
{
    std::string conf = scratch + "/fonts.conf";
    FILE *f = fopen(conf.c_str(), "w");
    fprintf(f, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
    for (const std::string &d : dirs) fprintf(f, "  <dir>%s</dir>\n", d.c_str());
    fputs(rules, f);
    fprintf(f, "  <cachedir>%s/cache</cachedir>\n</fontconfig>\n", scratch.c_str());
    fclose(f);
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}
