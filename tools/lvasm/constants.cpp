// constants.cpp: constants by name for the assembler: look-up in a sorted table and the
// nearest names of a name that is none.
//
// Depends on lvasm.h. Names match without regard to case (ASCII), as the runtime's
// constants do.
#include "tools/lvasm/lvasm.h"

#include <algorithm>
#include <cctype>

std::string AsmLowerName(const std::string &name)
{
    std::string s = name;
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const lvAsmNamedConstant *AsmFindNamedConstant(const lvAsmConstantTable &table, const std::string &name)
{
    std::string key = AsmLowerName(name);
    const lvAsmNamedConstant *end = table.entries + table.count;
    const lvAsmNamedConstant *at = std::lower_bound(
        table.entries, end, key,
        [](const lvAsmNamedConstant &e, const std::string &k) { return AsmLowerName(e.name) < k; });
    return at != end && AsmLowerName(at->name) == key ? at : nullptr;
}

namespace {

// Edits (insert, delete, replace) between two lower-case names.
size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

} // namespace

std::vector<std::string> AsmNearestNames(const std::vector<std::string> &known, const std::string &name, size_t count)
{
    std::string wanted = AsmLowerName(name);
    std::vector<std::pair<size_t, std::string>> scored;
    scored.reserve(known.size());
    for (const std::string &k : known) {
        std::string lower = AsmLowerName(k);
        size_t d = EditDistance(wanted, lower);
        // A name that holds the one asked for (or is held by it) is near whatever its length.
        if (lower.find(wanted) != std::string::npos || wanted.find(lower) != std::string::npos)
            d = std::min(d, size_t(1));
        scored.push_back({d, k});
    }
    // A name may be known twice (a command the text also sets, or spelt in two cases):
    // it is offered once, and the next nearest takes its place.
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> out, taken;
    for (size_t i = 0; i < scored.size() && out.size() < count; i++) {
        std::string lower = AsmLowerName(scored[i].second);
        if (std::find(taken.begin(), taken.end(), lower) != taken.end()) continue;
        taken.push_back(lower);
        out.push_back(scored[i].second);
    }
    return out;
}
