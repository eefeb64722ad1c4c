// applets.h - how the benches that run applets as whole processes make them: the text is
// written to DIR/NAME.lvs and assembled and linked there by the built tools into
// DIR/NAME.lva (LINK: further words for lvlink, such as a display's declaration).
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace lvbench {

inline bool AssembleApplet(const std::string &bin, const std::string &dir, const std::string &name,
                           const std::string &text, const std::string &link)
{
    std::ofstream(dir + "/" + name + ".lvs") << text;
    std::string command = "cd '" + dir + "' && '" + bin + "/lvasm' " + name + ".lvs -o " + name + ".lvc && '" + bin +
                          "/lvlink' applet " + name + ".lvc -o " + name + ".lva " + link;
    return std::system(command.c_str()) == 0;
}

}  // namespace lvbench
